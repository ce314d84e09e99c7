// The stand-in engine, driven over a private bus by an independent client
// (sdbus-c++), and its record log read through the test helper.
#include "platform/standin.hpp"

#include <condition_variable>
#include <functional>
#include <gmock/gmock.h>
#include <map>
#include <mutex>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <vector>

namespace
{

using nlohmann::json;
using ::testing::HasSubstr;

// Bus name registered by the inline description below. The other constants name its main object
// and interfaces.
constexpr const char* service = "xyz.openbmc_project.Test.Standin";
constexpr const char* thing = "/xyz/openbmc_project/test/thing";
constexpr const char* values = "xyz.openbmc_project.Test.Values";
constexpr const char* calls = "xyz.openbmc_project.Test.Calls";
constexpr const char* properties = "org.freedesktop.DBus.Properties";

// One service with three objects: two below the object-manager path, and /elsewhere outside it,
// which GetManagedObjects must leave out. Typed values use {"sig", "value"}, while plain strings
// and booleans carry no sig. The Values interface on thing has 18 properties, the count GetAll
// expects.
const json description = json::parse(R"JSON({
  "service": "xyz.openbmc_project.Test.Standin",
  "objectManager": "/xyz/openbmc_project/test",
  "objects": {
    "/xyz/openbmc_project/test/thing": {
      "xyz.openbmc_project.Test.Values": {
        "properties": {
          "Text": "hello",
          "Flag": true,
          "Byte": {"sig": "y", "value": 7},
          "Short": {"sig": "n", "value": -3},
          "UShort": {"sig": "q", "value": 65535},
          "Int": {"sig": "i", "value": -100000},
          "UInt": {"sig": "u", "value": 4000000000},
          "Long": {"sig": "x", "value": -5000000000},
          "ULong": {"sig": "t", "value": 18446744073709551615},
          "Double": {"sig": "d", "value": 1.5},
          "Path": {"sig": "o", "value": "/a/b"},
          "Texts": {"sig": "as", "value": ["a", "b"]},
          "Counts": {"sig": "a{su}", "value": {"x": 1, "y": 2}},
          "ByNumber": {"sig": "a{is}", "value": {"-1": "minus", "2": "two"}},
          "Pair": {"sig": "(si)", "value": ["p", 3]},
          "Pairs": {"sig": "a(sb)", "value": [["a", true]]},
          "Any": {"sig": "v", "value": {"sig": "d", "value": 2.5}},
          "Fixed": {"sig": "s", "value": "const", "readOnly": true}
        }
      },
      "xyz.openbmc_project.Test.Calls": {
        "methods": {
          "Commit": {"in": "usssbas", "out": "u", "reply": [42]},
          "Broken": {"error": {"name": "xyz.openbmc_project.Common.Error.InternalFailure",
                               "message": "broken on purpose"}},
          "Flaky": {"out": "u", "replies": [
              {"error": {"name": "org.freedesktop.DBus.Error.Failed", "message": "busy"}},
              {"reply": [1]}]},
          "Lookup": {"in": "s", "out": "a{sv}",
                     "reply": [{"k": {"sig": "s", "value": "v"}}]}
        },
        "signals": {"Happened": "su"}
      }
    },
    "/xyz/openbmc_project/test/other": {
      "xyz.openbmc_project.Test.Values": {"properties": {"Text": "other",
        "Countdown": {"sig": "u", "value": 0, "reads": [2, 1]}}}
    },
    "/elsewhere": {
      "xyz.openbmc_project.Test.Values": {"properties": {"Text": "outside"}}
    }
  }
})JSON");

class StandinTest : public ::testing::Test
{
protected:
    testbench::PrivateBus bus;
    platform::Standin standin{{.inlined = {description}}};

    // Defaults to the main test object.
    std::unique_ptr<sdbus::IProxy> proxy(const std::string& path = thing)
    {
        return sdbus::createProxy(service, path);
    }
};

// Reads the initial value, writes a new one and reads it back, all through
// org.freedesktop.DBus.Properties. SCOPED_TRACE tags any failure with the property name.
template <typename T>
void roundTrip(sdbus::IProxy& p, const std::string& name, const T& initial,
               const T& changed)
{
    SCOPED_TRACE(name);
    EXPECT_EQ(p.getProperty(name).onInterface(values).get<T>(), initial);
    p.setProperty(name).onInterface(values).toValue(changed);
    EXPECT_EQ(p.getProperty(name).onInterface(values).get<T>(), changed);
}

// The new values sit at range edges, e.g. 255 for y, -32768 for n, INT64_MIN for x and UINT64_MAX
// first for t, plus empty containers. This checks that each width survives a write and a read.
TEST_F(StandinTest, propertiesOfEverySignatureRoundTrip)
{
    auto p = proxy();
    roundTrip<std::string>(*p, "Text", "hello", "bye");
    roundTrip<bool>(*p, "Flag", true, false);
    roundTrip<uint8_t>(*p, "Byte", 7, 255);
    roundTrip<int16_t>(*p, "Short", -3, -32768);
    roundTrip<uint16_t>(*p, "UShort", 65535, 0);
    roundTrip<int32_t>(*p, "Int", -100000, 2147483647);
    roundTrip<uint32_t>(*p, "UInt", 4000000000U, 1);
    roundTrip<int64_t>(*p, "Long", -5000000000LL, INT64_MIN);
    roundTrip<uint64_t>(*p, "ULong", UINT64_MAX, 12);
    roundTrip<double>(*p, "Double", 1.5, -0.25);
    roundTrip<sdbus::ObjectPath>(*p, "Path", sdbus::ObjectPath("/a/b"),
                                 sdbus::ObjectPath("/c"));
    roundTrip<std::vector<std::string>>(*p, "Texts", {"a", "b"}, {});
    roundTrip<std::map<std::string, uint32_t>>(
        *p, "Counts", {{"x", 1}, {"y", 2}}, {{"z", 9}});
    // Integer dictionary keys appear in the description as JSON string keys such as "-1".
    roundTrip<std::map<int32_t, std::string>>(
        *p, "ByNumber", {{-1, "minus"}, {2, "two"}}, {{7, "seven"}});
    roundTrip<sdbus::Struct<std::string, int32_t>>(
        *p, "Pair", sdbus::Struct<std::string, int32_t>("p", 3),
        sdbus::Struct<std::string, int32_t>("q", -4));
    using Pair = sdbus::Struct<std::string, bool>;
    roundTrip<std::vector<Pair>>(*p, "Pairs", {Pair("a", true)},
                                 {Pair("b", false), Pair("c", true)});

    // Any has signature v, so Get returns a variant that wraps the stored variant, and the inner
    // one holds the double 2.5.
    sdbus::Variant any = p->getProperty("Any").onInterface(values);
    EXPECT_EQ(any.get<sdbus::Variant>().get<double>(), 2.5);
    // A variant holding a variant, written by hand.
    auto set = p->createMethodCall(properties, "Set");
    set << std::string(values) << std::string("Any");
    // Set's value is itself a variant. A string variant nested inside it changes Any from a double
    // to a string.
    set.openVariant("v");
    set.openVariant("s");
    set << std::string("now text");
    set.closeVariant();
    set.closeVariant();
    p->callMethod(set);
    any = p->getProperty("Any").onInterface(values);
    EXPECT_EQ(any.get<sdbus::Variant>().get<std::string>(), "now text");
}

// Countdown has reads [2, 1] and value 0. The first two Gets answer from the list in order, and
// later Gets give the value.
TEST_F(StandinTest, readsAnswerTheFirstGetsInOrder)
{
    auto p = proxy("/xyz/openbmc_project/test/other");
    std::vector<uint32_t> seen;
    for (int i = 0; i < 4; ++i)
    {
        seen.push_back(
            p->getProperty("Countdown").onInterface(values).get<uint32_t>());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 1, 0, 0}));
}

// Setting UInt first shows that GetAll returns the written 5 rather than the described value.
TEST_F(StandinTest, getAllReturnsEveryPropertyOfTheInterface)
{
    auto p = proxy();
    p->setProperty("UInt").onInterface(values).toValue(uint32_t{5});
    std::map<std::string, sdbus::Variant> all;
    p->callMethod("GetAll")
        .onInterface(properties)
        .withArguments(std::string(values))
        .storeResultsTo(all);
    // All 18 properties of Values come back, including the read-only Fixed.
    EXPECT_EQ(all.size(), 18U);
    EXPECT_EQ(all.at("Text").get<std::string>(), "hello");
    EXPECT_EQ(all.at("UInt").get<uint32_t>(), 5U);
    EXPECT_EQ(all.at("Texts").get<std::vector<std::string>>(),
              (std::vector<std::string>{"a", "b"}));
}

TEST_F(StandinTest, badPropertyAccessGetsTheStandardErrors)
{
    struct Case
    {
        std::string what;
        std::function<void(sdbus::IProxy&)> call;
        std::string error;
    };
    std::vector<Case> cases = {
        {"unknown property",
         [](sdbus::IProxy& p) { p.getProperty("Nope").onInterface(values); },
         "org.freedesktop.DBus.Error.UnknownProperty"},
        {"unknown interface",
         [](sdbus::IProxy& p) { p.getProperty("Text").onInterface("x.Y"); },
         "org.freedesktop.DBus.Error.UnknownInterface"},
        {"wrong type",
         [](sdbus::IProxy& p) {
             // Text is a string property, so an int32 variant is rejected.
             p.setProperty("Text").onInterface(values).toValue(int32_t{1});
         },
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"read-only",
         [](sdbus::IProxy& p) {
             // Fixed is marked readOnly in the description.
             p.setProperty("Fixed").onInterface(values).toValue(
                 std::string("x"));
         },
         "org.freedesktop.DBus.Error.PropertyReadOnly"},
    };
    auto p = proxy();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        try
        {
            // Every case must throw; reaching ADD_FAILURE means the call succeeded.
            c.call(*p);
            ADD_FAILURE() << "no error";
        }
        catch (const sdbus::Error& e)
        {
            EXPECT_EQ(e.getName(), c.error);
        }
    }
    // A failed Set leaves the value alone.
    EXPECT_EQ(p->getProperty("Text").onInterface(values).get<std::string>(),
              "hello");
    try
    {
        // A path that is not in the description is answered with UnknownObject.
        sdbus::createProxy(service, "/no/such/object")
            ->getProperty("Text")
            .onInterface(values);
        ADD_FAILURE() << "no error for an unknown object";
    }
    catch (const sdbus::Error& e)
    {
        EXPECT_EQ(e.getName(), "org.freedesktop.DBus.Error.UnknownObject");
    }
}

// Collects the signals of one kind at one path. Each signal is decoded by
// `decode` in the handler, on the thread that runs the proxy's connection:
// sd-bus messages never leave that thread, and the handler takes the
// catcher's lock only after the connection is done with the message (the
// connection's own lock is held around the handler, so touching a message
// under the catcher's lock would invert the two).
template <typename T>
class SignalCatcher
{
public:
    SignalCatcher(const std::string& path, const std::string& interface,
                  const std::string& member,
                  std::function<T(sdbus::Signal&)> decode) :
        decode_(std::move(decode)),
        proxy_(sdbus::createProxy(service, path))
    {
        // The handler decodes before it takes the lock, as the comment above requires.
        proxy_->registerSignalHandler(interface, member,
                                      [this](sdbus::Signal& s) {
                                          T value = decode_(s);
                                          std::lock_guard lock(mutex_);
                                          signals_.push_back(std::move(value));
                                          cv_.notify_all();
                                      });
        // Registration is finished before the constructor returns, so a signal sent after
        // construction reaches the handler.
        proxy_->finishRegistration();
    }

    // Waits for the n-th signal (1-based).
    std::optional<T> wait(size_t n = 1)
    {
        // Returns a copy, so the caller keeps it after the lock drops. nullopt means fewer than n
        // signals arrived within 10 seconds.
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return signals_.size() >= n; }))
        {
            return std::nullopt;
        }
        return signals_[n - 1];
    }

private:
    std::function<T(sdbus::Signal&)> decode_;
    // mutex_ guards signals_, which grows in arrival order. cv_ wakes waiters on each push.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<T> signals_;
    // Last: destroyed first, which stops its loop before the rest goes.
    std::unique_ptr<sdbus::IProxy> proxy_;
};

// The three arguments of PropertiesChanged, in order: interface, the changed name-to-value map,
// and the invalidated names.
struct PropertiesChanged
{
    std::string iface;
    std::map<std::string, sdbus::Variant> changed;
    std::vector<std::string> invalidated;
};

// Extraction order must follow the signal's signature sa{sv}as.
PropertiesChanged decodePropertiesChanged(sdbus::Signal& s)
{
    PropertiesChanged out;
    s >> out.iface >> out.changed >> out.invalidated;
    return out;
}

// The catcher exists before either set, so neither signal is missed. A client Set and a control
// SetProperty must both produce the signal, numbered 1 and 2 in send order.
TEST_F(StandinTest, setEmitsPropertiesChanged)
{
    SignalCatcher<PropertiesChanged> changes(
        thing, properties, "PropertiesChanged", decodePropertiesChanged);
    proxy()->setProperty("Int").onInterface(values).toValue(int32_t{77});
    // A control change is announced the same way.
    standin.setProperty(service, thing, values, "Text", "from test");

    // n picks which arrival to check, so the Int change must come before the Text one.
    for (auto [n, name] : {std::pair{1, "Int"}, std::pair{2, "Text"}})
    {
        auto s = changes.wait(n);
        ASSERT_TRUE(s) << "no PropertiesChanged for " << name;
        const auto& [iface, changed, invalidated] = *s;
        EXPECT_EQ(iface, values);
        // Only the property that was set is checked; the map may hold exactly one entry under that
        // name.
        ASSERT_EQ(changed.count(name), 1U);
        if (n == 1)
        {
            EXPECT_EQ(changed.at(name).get<int32_t>(), 77);
        }
        else
        {
            EXPECT_EQ(changed.at(name).get<std::string>(), "from test");
        }
    }
    // The control change is visible to a later client Get.
    EXPECT_EQ(
        proxy()->getProperty("Text").onInterface(values).get<std::string>(),
        "from test");
}

TEST_F(StandinTest, methodsGiveTheirCannedAnswers)
{
    auto p = proxy();
    uint32_t id = 0;
    // The arguments follow Commit's signature usssbas, and the canned reply is [42].
    p->callMethod("Commit")
        .onInterface(calls)
        .withArguments(uint32_t{2849}, std::string("Slot / Connector"),
                       std::string("Raid1_Array_0"), std::string("Warning"),
                       false, std::vector<std::string>{"a", "b"})
        .storeResultsTo(id);
    EXPECT_EQ(id, 42U);

    std::map<std::string, sdbus::Variant> found;
    // Lookup's reply a{sv} is described as a map whose values are {sig, value} objects.
    p->callMethod("Lookup")
        .onInterface(calls)
        .withArguments(std::string("key"))
        .storeResultsTo(found);
    EXPECT_EQ(found.at("k").get<std::string>(), "v");

    // Returns "name: message" of the thrown D-Bus error, or "no error" if the call succeeds. Extra
    // args let a case send the wrong signature.
    auto errorOf = [&](const std::string& member, auto... args) {
        try
        {
            p->callMethod(member).onInterface(calls).withArguments(args...);
        }
        catch (const sdbus::Error& e)
        {
            return e.getName() + ": " + e.getMessage();
        }
        return std::string("no error");
    };
    // An error answer passes both its name and its message through to the caller.
    EXPECT_EQ(errorOf("Broken"),
              "xyz.openbmc_project.Common.Error.InternalFailure: broken on "
              "purpose");
    // The answers come in order and the last repeats.
    EXPECT_EQ(errorOf("Flaky"), "org.freedesktop.DBus.Error.Failed: busy");
    // After the one error, Flaky's last entry {"reply": [1]} answers both following calls.
    for (int i = 0; i < 2; ++i)
    {
        uint32_t r = 0;
        p->callMethod("Flaky").onInterface(calls).storeResultsTo(r);
        EXPECT_EQ(r, 1U);
    }
    // Lookup takes s, so an int32 argument is refused. Only the first 39 characters, the error
    // name plus the colon, are compared.
    EXPECT_EQ(errorOf("Lookup", int32_t{1}).substr(0, 39),
              "org.freedesktop.DBus.Error.InvalidArgs:");
    // Missing is not in the description. The first 40 characters are exactly the name
    // UnknownMethod.
    EXPECT_EQ(errorOf("Missing").substr(0, 40),
              "org.freedesktop.DBus.Error.UnknownMethod");

    // Tests can change an answer while the stand-in runs.
    standin.setReply(
        service, thing, calls, "Commit",
        {{"error",
          {{"name", "xyz.Test.Error.Full"}, {"message", "log full"}}}});
    // Commit is called with its full signature, so the error comes from the new answer and not
    // from argument checking.
    EXPECT_EQ(errorOf("Commit", uint32_t{1}, std::string("t"), std::string("n"),
                      std::string("l"), true, std::vector<std::string>{}),
              "xyz.Test.Error.Full: log full");
    // A refused change keeps the answer in force.
    EXPECT_THROW(standin.setReply(service, thing, calls, "Commit",
                                  {{"reply", {"not a number"}}}),
                 std::runtime_error);
    // The refused answer put a string where out u needs a number, so the earlier error answer
    // still applies.
    EXPECT_EQ(errorOf("Commit", uint32_t{1}, std::string("t"), std::string("n"),
                      std::string("l"), true, std::vector<std::string>{}),
              "xyz.Test.Error.Full: log full");
}

TEST_F(StandinTest, everyCallIsRecordedWithDecodedArguments)
{
    // A separate connection lets the recorded sender be compared with that connection's unique
    // name.
    auto connection = sdbus::createSystemBusConnection();
    auto p = sdbus::createProxy(*connection, service, thing);
    uint32_t id = 0;
    p->callMethod("Commit")
        .onInterface(calls)
        .withArguments(uint32_t{2849}, std::string("type"), std::string("name"),
                       std::string("Warning"), true,
                       std::vector<std::string>{"p1", "p2"})
        .storeResultsTo(id);
    p->setProperty("Counts").onInterface(values).toValue(
        std::map<std::string, uint32_t>{{"n", 3}});
    // Broken always fails. Its error is ignored because only its record matters here.
    try
    {
        p->callMethod("Broken").onInterface(calls);
    }
    catch (const sdbus::Error&)
    {}

    // Three records in call order: Commit, the Properties Set, and Broken. A call answered with an
    // error is logged too.
    auto all = standin.calls();
    ASSERT_EQ(all.size(), 3U);
    const auto& commit = all[0];
    EXPECT_EQ(commit.service, service);
    EXPECT_EQ(commit.destination, service);
    EXPECT_EQ(commit.sender, connection->getUniqueName());
    EXPECT_EQ(commit.path, thing);
    EXPECT_EQ(commit.interface, calls);
    EXPECT_EQ(commit.member, "Commit");
    EXPECT_EQ(commit.signature, "usssbas");
    // Arguments are logged decoded to JSON, in signature order.
    EXPECT_EQ(commit.args,
              json::parse(R"([2849, "type", "name", "Warning", true,
                              ["p1", "p2"]])"));
    EXPECT_GT(commit.time, 1.6e9);

    // A variant argument is logged as {sig, value}, the same form the description uses.
    auto sets = standin.calls(properties, "Set");
    ASSERT_EQ(sets.size(), 1U);
    EXPECT_EQ(sets[0].signature, "ssv");
    EXPECT_EQ(sets[0].args, json::parse(R"(["xyz.openbmc_project.Test.Values",
        "Counts", {"sig": "a{su}", "value": {"n": 3}}])"));
    EXPECT_EQ(all[2].member, "Broken");

    // After truncation the log is empty. The next Get is awaited with waitForCalls, which polls,
    // so the record may land after the Get returns.
    standin.clearCalls();
    EXPECT_TRUE(standin.calls().empty());
    p->getProperty("Text").onInterface(values);
    EXPECT_EQ(standin.waitForCalls(properties, "Get").size(), 1U);
}

TEST_F(StandinTest, objectManagerListsTheObjectsBelowIt)
{
    // GetManagedObjects on the manager path returns only objects below it: thing and other, not
    // /elsewhere.
    auto manager = sdbus::createProxy(service, "/xyz/openbmc_project/test");
    using Tree =
        std::map<sdbus::ObjectPath,
                 std::map<std::string, std::map<std::string, sdbus::Variant>>>;
    Tree tree;
    manager->callMethod("GetManagedObjects")
        .onInterface("org.freedesktop.DBus.ObjectManager")
        .storeResultsTo(tree);
    ASSERT_EQ(tree.size(), 2U);
    EXPECT_EQ(tree.at(sdbus::ObjectPath("/xyz/openbmc_project/test/other"))
                  .at(values)
                  .at("Text")
                  .get<std::string>(),
              "other");
    EXPECT_EQ(
        tree.at(sdbus::ObjectPath(thing)).at(values).at("Int").get<int32_t>(),
        -100000);
    // Calls has methods and signals but no properties, so thing lists it with an empty map.
    EXPECT_EQ(tree.at(sdbus::ObjectPath(thing)).at(calls).size(), 0U);

    // An object added at run time below the manager is announced.
    using Interfaces =
        std::map<std::string, std::map<std::string, sdbus::Variant>>;
    using Added = std::pair<sdbus::ObjectPath, Interfaces>;
    // Registered before the control call that creates the object, so InterfacesAdded cannot be
    // missed.
    SignalCatcher<Added> added("/xyz/openbmc_project/test",
                               "org.freedesktop.DBus.ObjectManager",
                               "InterfacesAdded", [](sdbus::Signal& s) {
                                   Added a;
                                   s >> a.first >> a.second;
                                   return a;
                               });
    // Setting a property on a path the description lacks creates an object below the manager. It
    // announces that object with InterfacesAdded, and the tree then has 3 entries.
    standin.setProperty(service, "/xyz/openbmc_project/test/new", values,
                        "Reading", {{"sig", "d"}, {"value", 20.5}});
    auto s = added.wait();
    ASSERT_TRUE(s);
    const auto& [path, ifaces] = *s;
    EXPECT_EQ(path, "/xyz/openbmc_project/test/new");
    EXPECT_EQ(ifaces.at(values).at("Reading").get<double>(), 20.5);
    manager->callMethod("GetManagedObjects")
        .onInterface("org.freedesktop.DBus.ObjectManager")
        .storeResultsTo(tree);
    EXPECT_EQ(tree.size(), 3U);
}

TEST_F(StandinTest, introspectionDescribesObjectsAndChildren)
{
    std::string xml;
    // Checks the XML for the interface, the read-only Fixed marked with access read, a method and
    // a signal.
    proxy()
        ->callMethod("Introspect")
        .onInterface("org.freedesktop.DBus.Introspectable")
        .storeResultsTo(xml);
    EXPECT_THAT(
        xml, HasSubstr("<interface name=\"xyz.openbmc_project.Test.Values\">"));
    EXPECT_THAT(
        xml,
        HasSubstr("<property name=\"Fixed\" type=\"s\" access=\"read\"/>"));
    EXPECT_THAT(xml, HasSubstr("<method name=\"Commit\">"));
    EXPECT_THAT(xml, HasSubstr("<signal name=\"Happened\">"));

    // /xyz/openbmc_project has no described object, yet its introspection lists test as a child
    // node.
    sdbus::createProxy(service, "/xyz/openbmc_project")
        ->callMethod("Introspect")
        .onInterface("org.freedesktop.DBus.Introspectable")
        .storeResultsTo(xml);
    EXPECT_THAT(xml, HasSubstr("<node name=\"test\"/>"));
}

TEST_F(StandinTest, signalsCanBeEmittedOnRequest)
{
    using Happened = std::pair<std::string, uint32_t>;
    // Decodes the two arguments of the su signature in order.
    SignalCatcher<Happened> happened(thing, calls, "Happened",
                                     [](sdbus::Signal& s) {
                                         Happened h;
                                         s >> h.first >> h.second;
                                         return h;
                                     });
    // emitSignal takes the signature plus a JSON array of arguments.
    standin.emitSignal(service, thing, calls, "Happened", "su",
                       json::array({"now", 5}));
    auto s = happened.wait();
    ASSERT_TRUE(s);
    const auto& [what, n] = *s;
    EXPECT_EQ(what, "now");
    EXPECT_EQ(n, 5U);
    EXPECT_THROW(standin.emitSignal(service, thing, calls, "Happened", "su",
                                    json::array({"now"})),
                 std::runtime_error);
}

TEST(StandinDescriptions, badDescriptionsAreRefusedWithTheirPlace)
{
    testbench::PrivateBus bus;
    struct Case
    {
        json description;
        std::string message;
    };
    // 300 is beyond the 0..255 range of y, "a{" is an unclosed signature, reply 1 is given where
    // out is s, and the last case has no service key.
    std::vector<Case> cases = {
        {json::parse(R"({"service": "xyz.T", "objects": {"/a": {"x.I":
            {"properties": {"P": {"sig": "y", "value": 300}}}}}})"),
         "/a x.I P: value 300 out of range for 'y'"},
        {json::parse(R"({"service": "xyz.T", "objects": {"/a": {"x.I":
            {"properties": {"P": {"sig": "a{", "value": 1}}}}}})"),
         "x.I P"},
        {json::parse(R"({"service": "xyz.T", "objects": {"/a": {"x.I":
            {"methods": {"M": {"out": "s", "reply": [1]}}}}}})"),
         "/a x.I M: expected a string for 's', got 1"},
        {json::parse(R"({"objects": {}})"), "\"service\" is missing"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.description.dump());
        try
        {
            platform::Standin s({.inlined = {c.description}});
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& e)
        {
            // The message is a prefix plus the child's output, so only a substring is checked.
            EXPECT_THAT(std::string(e.what()), HasSubstr(c.message));
        }
    }
}

// The services directory is passed as a file argument, together with an inline description for the
// same host service that overrides one property.
TEST(StandinDescriptions, shippedServicesLoadAndMergeWithOverrides)
{
    testbench::PrivateBus bus;
    json off = json::parse(R"({"service": "xyz.openbmc_project.State.Host",
        "objects": {"/xyz/openbmc_project/state/host0": {
            "xyz.openbmc_project.State.Host": {"properties": {
                "CurrentHostState": "xyz.openbmc_project.State.Host.HostState.Off"
            }}}}})");
    platform::Standin standin(
        {.files = {testbench::sourceDir() + "/sim/platform/services"},
         .inlined = {off}});
    for (const char* name :
         {"xyz.openbmc_project.State.Host", "xyz.openbmc_project.Logging",
          "xyz.openbmc_project.Settings"})
    {
        EXPECT_TRUE(bus.hasOwner(name)) << name;
    }
    auto host = sdbus::createProxy("xyz.openbmc_project.State.Host",
                                   "/xyz/openbmc_project/state/host0");
    EXPECT_EQ(host->getProperty("CurrentHostState")
                  .onInterface("xyz.openbmc_project.State.Host")
                  .get<std::string>(),
              "xyz.openbmc_project.State.Host.HostState.Off");
    // The override changed one property; the others stay.
    EXPECT_EQ(host->getProperty("RequestedHostTransition")
                  .onInterface("xyz.openbmc_project.State.Host")
                  .get<std::string>(),
              "xyz.openbmc_project.State.Host.Transition.On");
}

// The mapper description has no objects of its own, only an objectMapper path, and answers from
// the objects of the other inline service.
TEST(StandinObjectMapper, answersFromTheOtherServicesObjects)
{
    testbench::PrivateBus bus;
    json sensors =
        json::parse(R"({"service": "xyz.openbmc_project.Test.Sensors",
        "objects": {
          "/xyz/openbmc_project/sensors/temperature/T1": {
            "xyz.openbmc_project.Sensor.Value": {"properties": {
                "Value": {"sig": "d", "value": 21.5}}},
            "xyz.openbmc_project.State.Decorator.OperationalStatus": {
                "properties": {"Functional": true}}},
          "/xyz/openbmc_project/sensors/temperature/deep/T2": {
            "xyz.openbmc_project.Sensor.Value": {"properties": {
                "Value": {"sig": "d", "value": 1}}}},
          "/xyz/openbmc_project/other/thing": {
            "xyz.openbmc_project.Other": {"properties": {"X": "y"}}}}})");
    json mapper = {{"service", "xyz.openbmc_project.ObjectMapper"},
                   {"objectMapper", "/xyz/openbmc_project/object_mapper"}};
    platform::Standin standin({.inlined = {sensors, mapper}});
    auto p = sdbus::createProxy("xyz.openbmc_project.ObjectMapper",
                                "/xyz/openbmc_project/object_mapper");
    using SubTree =
        std::map<std::string, std::map<std::string, std::vector<std::string>>>;
    // Depth 0 sets no depth limit, and an empty interface list matches any interface, as the calls
    // below show.
    auto subTree = [&](const std::string& root, int32_t depth,
                       const std::vector<std::string>& ifaces) {
        SubTree tree;
        p->callMethod("GetSubTree")
            .onInterface("xyz.openbmc_project.ObjectMapper")
            .withArguments(root, depth, ifaces)
            .storeResultsTo(tree);
        return tree;
    };
    SubTree all = subTree("/xyz/openbmc_project/sensors", 0,
                          {"xyz.openbmc_project.Sensor.Value"});
    // T1 and deep/T2 have Sensor.Value, and /other/thing lies outside the root.
    ASSERT_EQ(all.size(), 2U);
    // Each path maps service to every interface that object has, not only the ones matched by the
    // filter.
    EXPECT_EQ(all.at("/xyz/openbmc_project/sensors/temperature/T1")
                  .at("xyz.openbmc_project.Test.Sensors"),
              (std::vector<std::string>{
                  "xyz.openbmc_project.Sensor.Value",
                  "xyz.openbmc_project.State.Decorator.OperationalStatus"}));
    // Depth 2 keeps T1, two levels below the root, and drops deep/T2, which is three levels down.
    EXPECT_EQ(subTree("/xyz/openbmc_project/sensors", 2, {}).size(), 1U);
    // A filter that no object matches gives an empty tree rather than an error.
    EXPECT_TRUE(subTree("/xyz/openbmc_project", 0, {"x.None"}).empty());
    try
    {
        // A root with no objects below it raises ResourceNotFound instead.
        subTree("/xyz/openbmc_project/nothing", 0, {});
        ADD_FAILURE() << "no error";
    }
    catch (const sdbus::Error& e)
    {
        EXPECT_EQ(e.getName(),
                  "xyz.openbmc_project.Common.Error.ResourceNotFound");
    }
    std::map<std::string, std::vector<std::string>> owners;
    // GetObject maps the path to the one service that holds it.
    p->callMethod("GetObject")
        .onInterface("xyz.openbmc_project.ObjectMapper")
        .withArguments(std::string("/xyz/openbmc_project/other/thing"),
                       std::vector<std::string>{})
        .storeResultsTo(owners);
    EXPECT_EQ(owners.size(), 1U);

    // GetAll with an empty interface gives every interface's properties.
    auto sensor =
        sdbus::createProxy("xyz.openbmc_project.Test.Sensors",
                           "/xyz/openbmc_project/sensors/temperature/T1");
    std::map<std::string, sdbus::Variant> props;
    // An empty interface name merges the properties of both of T1's interfaces, 2 in all.
    sensor->callMethod("GetAll")
        .onInterface(properties)
        .withArguments(std::string())
        .storeResultsTo(props);
    ASSERT_EQ(props.size(), 2U);
    EXPECT_EQ(props.at("Value").get<double>(), 21.5);
    EXPECT_TRUE(props.at("Functional").get<bool>());
}

} // namespace
