// The client calls against services on a private bus: properties read and
// written, method calls, the errors each form reports, and the replies
// whose order the caller keeps (GetManagedObjects, the object mapper).
#include "tarnel/dbus/bus.hpp"
#include "tarnel/dbus/client.hpp"

#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <systemd/sd-bus.h>
#include <testbench/raw_server.hpp>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The bus name that the RawServer claims, and the interface that the clientVtable properties and
// methods live on.
constexpr const char* serviceName = "tarnel.test.Client";
constexpr const char* iface = "tarnel.test.Client";
constexpr const char* clientPath = "/tarnel/test/client";
// Answer every call with a plain string, or with nothing.
constexpr const char* oddPath = "/tarnel/test/odd";
constexpr const char* emptyPath = "/tarnel/test/empty";
// Answers GetManagedObjects with its objects out of path order.
constexpr const char* managerPath = "/tarnel/test/objects";
// The name and path that answerMapper serves; only MapperSubtreesKeepTheReplyOrder starts a server
// under this name.
constexpr const char* mapperName = "xyz.openbmc_project.ObjectMapper";
constexpr const char* mapperPath = "/xyz/openbmc_project/object_mapper";

// The error the client reports when a reply's signature is not the one it expects.
constexpr const char* invalidSignature =
    "org.freedesktop.DBus.Error.InvalidSignature";

// The properties of clientPath: Name (s) and Count (i) are writable,
// Locked (b) refuses every new value. Method Join (ss -> s) answers the two
// texts joined, Fail answers an error.
class Properties
{
public:
    // Each property handler receives the Properties object as `self` through the vtable userdata.
    // The mutex guards name_ and count_ between the getters and setters.
    static int getName(sd_bus*, const char*, const char*, const char*,
                       sd_bus_message* reply, void* self, sd_bus_error*)
    {
        auto* p = static_cast<Properties*>(self);
        std::lock_guard lock(p->mutex_);
        return sd_bus_message_append(reply, "s", p->name_.c_str());
    }
    // Reads the new value as a string; a negative read result is handed back to sd-bus as the
    // failure, and name_ stays unchanged.
    static int setName(sd_bus*, const char*, const char*, const char*,
                       sd_bus_message* value, void* self, sd_bus_error*)
    {
        const char* text = nullptr;
        int r = sd_bus_message_read(value, "s", &text);
        if (r < 0)
        {
            return r;
        }
        auto* p = static_cast<Properties*>(self);
        std::lock_guard lock(p->mutex_);
        p->name_ = text;
        return 0;
    }
    static int getCount(sd_bus*, const char*, const char*, const char*,
                        sd_bus_message* reply, void* self, sd_bus_error*)
    {
        auto* p = static_cast<Properties*>(self);
        std::lock_guard lock(p->mutex_);
        return sd_bus_message_append(reply, "i", p->count_);
    }
    // Reads the new value as an int32; on a failed read count_ keeps its old value.
    static int setCount(sd_bus*, const char*, const char*, const char*,
                        sd_bus_message* value, void* self, sd_bus_error*)
    {
        int32_t count = 0;
        int r = sd_bus_message_read(value, "i", &count);
        if (r < 0)
        {
            return r;
        }
        auto* p = static_cast<Properties*>(self);
        std::lock_guard lock(p->mutex_);
        p->count_ = count;
        return 0;
    }
    // Locked always reads as true and keeps no state.
    static int getLocked(sd_bus*, const char*, const char*, const char*,
                         sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append(reply, "b", 1);
    }
    // Every Set fails with tarnel.test.Error.Locked, which the "the service refuses the value"
    // case expects.
    static int setLocked(sd_bus*, const char*, const char*, const char*,
                         sd_bus_message*, void*, sd_bus_error* error)
    {
        return sd_bus_error_set(error, "tarnel.test.Error.Locked",
                                "locked on purpose");
    }
    // Replies with both arguments concatenated: "fan" and "0" give "fan0".
    static int join(sd_bus_message* m, void*, sd_bus_error*)
    {
        const char* a = nullptr;
        const char* b = nullptr;
        int r = sd_bus_message_read(m, "ss", &a, &b);
        if (r < 0)
        {
            return r;
        }
        return sd_bus_reply_method_return(m, "s", (std::string(a) + b).c_str());
    }
    // Always answers with an error, whose name and message
    // MethodCallsCarryArgumentsRepliesAndErrors checks.
    static int fail(sd_bus_message*, void*, sd_bus_error* error)
    {
        return sd_bus_error_set(error, "tarnel.test.Error.Failed",
                                "failed on purpose");
    }

private:
    std::mutex mutex_;
    std::string name_ = "initial";
    // Starts at 0 and becomes 7 after the Set in PropertiesAreWrittenAndReadBack.
    int32_t count_ = 0;
};

// Three writable properties and two methods; UNPRIVILEGED lets any peer on the bus write and call
// them.
const sd_bus_vtable clientVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY("Name", "s", Properties::getName,
                             Properties::setName, 0,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_WRITABLE_PROPERTY("Count", "i", Properties::getCount,
                             Properties::setCount, 0,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_WRITABLE_PROPERTY("Locked", "b", Properties::getLocked,
                             Properties::setLocked, 0,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Join", "ss", "s", Properties::join,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Fail", "", "", Properties::fail, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// A failed type lookup counts as no method call.
bool isMethodCall(sd_bus_message* m)
{
    uint8_t type = 0;
    return sd_bus_message_get_type(m, &type) >= 0 &&
           type == SD_BUS_MESSAGE_METHOD_CALL;
}

// Any method call, Properties.Get and GetManagedObjects included, gets a bare string, so the
// client receives "s" where it expects a variant or a dictionary. Returning 0 for other messages
// leaves them unanswered by this handler.
int answerOdd(sd_bus_message* m, void*, sd_bus_error*)
{
    return isMethodCall(m) ? sd_bus_reply_method_return(m, "s", "no variant")
                           : 0;
}

int answerEmpty(sd_bus_message* m, void*, sd_bus_error*)
{
    // Any method call gets a reply with no body.
    return isMethodCall(m) ? sd_bus_reply_method_return(m, "") : 0;
}

// Three objects, the last path first; each with two interfaces, the later
// name first.
int answerManagedObjects(sd_bus_message* m, void*, sd_bus_error*)
{
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.ObjectManager",
                                       "GetManagedObjects"))
    {
        return 0;
    }
    const std::string base = std::string(managerPath) + "/";
    // The body is laid out as follows: an array count of 3, then for each object its path, an
    // interface count of 2, and for each interface its name, a property count of 1, the property
    // name, the variant signature and the value. The objects are zeta, alpha and mid, with Index
    // 0, 1 and 2, and B is listed before A.
    return sd_bus_reply_method_return(
        m, "a{oa{sa{sv}}}", 3,                                            //
        (base + "zeta").c_str(), 2, "tarnel.test.B", 1, "Index", "i", 0,  //
        "tarnel.test.A", 1, "Name", "s", "zeta",                          //
        (base + "alpha").c_str(), 2, "tarnel.test.B", 1, "Index", "i", 1, //
        "tarnel.test.A", 1, "Name", "s", "alpha",                         //
        (base + "mid").c_str(), 2, "tarnel.test.B", 1, "Index", "i", 2,   //
        "tarnel.test.A", 1, "Name", "s", "mid");
}

// GetSubTree and GetSubTreePaths: the objects root/z, root/a, root/m in
// that order; in GetSubTree root/z has two services, the later name first.
int answerMapper(sd_bus_message* m, void*, sd_bus_error*)
{
    // sd_bus_message_is_method_call returns a positive value on a match, so an error result counts
    // as no match.
    const bool tree =
        sd_bus_message_is_method_call(m, mapperName, "GetSubTree") > 0;
    const bool paths =
        sd_bus_message_is_method_call(m, mapperName, "GetSubTreePaths") > 0;
    if (!tree && !paths)
    {
        return 0;
    }
    // Only the first argument, the root path, is read; the depth and the interface filter are
    // ignored.
    const char* root = nullptr;
    int r = sd_bus_message_read(m, "s", &root);
    if (r < 0)
    {
        return r;
    }
    const std::string z = std::string(root) + "/z";
    const std::string a = std::string(root) + "/a";
    const std::string mid = std::string(root) + "/m";
    if (paths)
    {
        // The three paths are sent in the order z, a, m, which is not sorted.
        return sd_bus_reply_method_return(m, "as", 3, z.c_str(), a.c_str(),
                                          mid.c_str());
    }
    // root/z has svc.second with [iface.one] followed by svc.first with [iface.one, iface.two];
    // root/a has svc.first with no interfaces; root/m has no services.
    return sd_bus_reply_method_return(m, "a{sa{sas}}", 3, z.c_str(), 2,
                                      "svc.second", 1, "iface.one", "svc.first",
                                      2, "iface.one", "iface.two", a.c_str(), 1,
                                      "svc.first", 0, mid.c_str(), 0);
}

// Members are built in declaration order: bus_ first, then properties_ before service_, whose
// lambda passes &properties_ as the vtable userdata, and the client connection last.
class ClientTest : public ::testing::Test
{
protected:
    testbench::PrivateBus bus_;
    Properties properties_;
    // The registrations are chained, so each one runs only if the previous succeeded, and the
    // first negative result is returned.
    testbench::RawServer service_{
        serviceName, [this](sd_bus* b) {
            int r = sd_bus_add_object_vtable(b, nullptr, clientPath, iface,
                                             clientVtable, &properties_);
            if (r >= 0)
            {
                r = sd_bus_add_object(b, nullptr, oddPath, answerOdd, nullptr);
            }
            if (r >= 0)
            {
                r = sd_bus_add_object(b, nullptr, emptyPath, answerEmpty,
                                      nullptr);
            }
            if (r >= 0)
            {
                r = sd_bus_add_object(b, nullptr, managerPath,
                                      answerManagedObjects, nullptr);
            }
            return r;
        }};
    // The connection on which every test makes its client calls.
    std::unique_ptr<sdbus::IConnection> connection_ = tarnel::dbus::systemBus();
};

TEST_F(ClientTest, PropertiesAreWrittenAndReadBack)
{
    auto& c = *connection_;
    tarnel::dbus::setProperty(c, serviceName, clientPath, iface, "Name",
                              sdbus::Variant(std::string("fan0")));
    EXPECT_EQ(
        tarnel::dbus::getProperty(c, serviceName, clientPath, iface, "Name")
            .get<std::string>(),
        "fan0");

    // On success the try forms return an empty optional instead of throwing.
    EXPECT_EQ(tarnel::dbus::trySetProperty(c, serviceName, clientPath, iface,
                                           "Count", sdbus::Variant(int32_t(7))),
              std::nullopt);
    auto reply = tarnel::dbus::tryGetProperty(c, serviceName, clientPath, iface,
                                              "Count");
    ASSERT_EQ(reply.error, std::nullopt);
    EXPECT_EQ(reply.value.get<int32_t>(), 7);

    auto all =
        tarnel::dbus::getAllProperties(c, serviceName, clientPath, iface);
    // The three entries are Name, Count and Locked; Locked is included even though every Set on it
    // fails.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.at("Name").get<std::string>(), "fan0");
    EXPECT_EQ(all.at("Count").get<int32_t>(), 7);
    EXPECT_TRUE(all.at("Locked").get<bool>());
}

// Each failure reaches the caller as the same error in both forms: thrown
// by the plain one, returned by the try form (with an empty value).
TEST_F(ClientTest, FailuresAreTheSameErrorInBothForms)
{
    // `set` chooses Set or Get; `value` is only sent for Set; `error` is the D-Bus error name that
    // both forms must report.
    struct Case
    {
        const char* what;
        bool set;
        const char* service;
        const char* path;
        const char* property;
        sdbus::Variant value;
        const char* error;
    };
    const sdbus::Variant text(std::string("x"));
    const Case cases[] = {
        {"service not running",
         false,
         "tarnel.test.Missing",
         clientPath,
         "Name",
         {},
         "org.freedesktop.DBus.Error.ServiceUnknown"},
        {"service not running", true, "tarnel.test.Missing", clientPath, "Name",
         text, "org.freedesktop.DBus.Error.ServiceUnknown"},
        {"no such object",
         false,
         serviceName,
         "/tarnel/test/none",
         "Name",
         {},
         "org.freedesktop.DBus.Error.UnknownObject"},
        {"no such property",
         false,
         serviceName,
         clientPath,
         "Nothing",
         {},
         "org.freedesktop.DBus.Error.UnknownProperty"},
        {"no such property", true, serviceName, clientPath, "Nothing", text,
         "org.freedesktop.DBus.Error.UnknownProperty"},
        {"the service refuses the value", true, serviceName, clientPath,
         "Locked", sdbus::Variant(false), "tarnel.test.Error.Locked"},
        {"a value of another type", true, serviceName, clientPath, "Count",
         text, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a reply that is no variant",
         false,
         serviceName,
         oddPath,
         "Name",
         {},
         invalidSignature},
        {"an empty reply",
         false,
         serviceName,
         emptyPath,
         "Name",
         {},
         invalidSignature},
    };
    auto& c = *connection_;
    // Each case runs twice, first through the throwing form and then through the try form, and
    // both must give the same error name.
    for (const auto& t : cases)
    {
        SCOPED_TRACE(std::string(t.what) + (t.set ? " (Set)" : " (Get)"));
        try
        {
            if (t.set)
            {
                tarnel::dbus::setProperty(c, t.service, t.path, iface,
                                          t.property, t.value);
            }
            else
            {
                tarnel::dbus::getProperty(c, t.service, t.path, iface,
                                          t.property);
            }
            // Reached only if the call returned normally, which fails the case.
            ADD_FAILURE() << "no exception";
        }
        catch (const sdbus::Error& e)
        {
            EXPECT_EQ(e.getName(), t.error);
        }
        std::optional<sdbus::Error> error;
        if (t.set)
        {
            error = tarnel::dbus::trySetProperty(c, t.service, t.path, iface,
                                                 t.property, t.value);
        }
        else
        {
            auto reply = tarnel::dbus::tryGetProperty(c, t.service, t.path,
                                                      iface, t.property);
            // A failed Get leaves the returned value empty as well as filling the error.
            EXPECT_TRUE(reply.value.isEmpty());
            error = reply.error;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->getName(), t.error);
    }
}

TEST_F(ClientTest, MethodCallsCarryArgumentsRepliesAndErrors)
{
    auto& c = *connection_;
    auto reply = tarnel::dbus::call(c, serviceName, clientPath, iface, "Join",
                                    std::string("fan"), std::string("0"));
    std::string joined;
    // The reply is read with the same signature Join returns: one string.
    reply >> joined;
    EXPECT_EQ(joined, "fan0");
    EXPECT_EQ(tarnel::dbus::tryCall(c, serviceName, clientPath, iface, "Join",
                                    std::string("a"), std::string("b")),
              std::nullopt);

    try
    {
        tarnel::dbus::call(c, serviceName, clientPath, iface, "Fail");
        ADD_FAILURE() << "no exception";
    }
    catch (const sdbus::Error& e)
    {
        EXPECT_EQ(e.getName(), "tarnel.test.Error.Failed");
        EXPECT_EQ(e.getMessage(), "failed on purpose");
    }
    auto error =
        tarnel::dbus::tryCall(c, serviceName, clientPath, iface, "Fail");
    ASSERT_TRUE(error.has_value());
    // The try form's error text contains the service's message.
    EXPECT_THAT(error->what(), HasSubstr("failed on purpose"));
}

// A call that cannot be built is the caller's mistake: the try forms throw
// it rather than report it as the peer's failure.
TEST_F(ClientTest, CallsThatCannotBeBuiltThrowFromTheTryForms)
{
    auto& c = *connection_;
    // Not a valid object path; "no service name" below is not a valid bus name. These requests
    // cannot be built, so the try forms throw instead of returning an error.
    const std::string badPath = "not a path";
    EXPECT_THROW(tarnel::dbus::tryCall(c, serviceName, badPath, iface, "Fail"),
                 sdbus::Error);
    EXPECT_THROW(
        tarnel::dbus::tryGetProperty(c, serviceName, badPath, iface, "Name"),
        sdbus::Error);
    EXPECT_THROW(tarnel::dbus::trySetProperty(c, "no service name", clientPath,
                                              iface, "Name", sdbus::Variant(1)),
                 sdbus::Error);
}

TEST_F(ClientTest, ManagedObjectsKeepTheReplyOrder)
{
    auto objects =
        tarnel::dbus::getManagedObjects(*connection_, serviceName, managerPath);
    // Objects keep the reply order zeta, alpha, mid, not path order.
    ASSERT_EQ(objects.size(), 3u);
    const std::vector<std::string> names = {"zeta", "alpha", "mid"};
    for (size_t i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE(names[i]);
        const auto& [path, interfaces] = objects[i];
        EXPECT_EQ(path, std::string(managerPath) + "/" + names[i]);
        ASSERT_EQ(interfaces.size(), 2u);
        // The reply lists tarnel.test.B first, yet begin() is tarnel.test.A: the interfaces of an
        // object come back keyed in name order, while the objects keep the order they were sent
        // in.
        EXPECT_EQ(interfaces.begin()->first, "tarnel.test.A");
        EXPECT_EQ(interfaces.at("tarnel.test.A").at("Name").get<std::string>(),
                  names[i]);
        // Index was sent as 0, 1, 2 in reply order, so it equals the position i.
        EXPECT_EQ(interfaces.at("tarnel.test.B").at("Index").get<int32_t>(),
                  static_cast<int32_t>(i));
    }

    // A reply of another shape is refused, not read as no objects.
    for (const char* path : {oddPath, emptyPath})
    {
        // Here the fallback handlers answer GetManagedObjects with a string or with nothing, and
        // both must come back as InvalidSignature.
        SCOPED_TRACE(path);
        try
        {
            tarnel::dbus::getManagedObjects(*connection_, serviceName, path);
            ADD_FAILURE() << "no exception";
        }
        catch (const sdbus::Error& e)
        {
            EXPECT_EQ(e.getName(), invalidSignature);
        }
    }
}

TEST_F(ClientTest, MapperSubtreesKeepTheReplyOrder)
{
    // This mapper lives only for this test and registers a plain handler for every call at
    // mapperPath.
    testbench::RawServer mapper(mapperName, [](sd_bus* b) {
        return sd_bus_add_object(b, nullptr, mapperPath, answerMapper, nullptr);
    });
    auto& c = *connection_;
    // Root "/r" with depth 0 and no interface filter; the paths come back in reply order.
    EXPECT_THAT(tarnel::dbus::getSubTreePaths(c, "/r", 0, {}),
                ElementsAre("/r/z", "/r/a", "/r/m"));

    auto tree = tarnel::dbus::getSubTree(c, "/r", 0, {"iface.one"});
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree[0].path, "/r/z");
    ASSERT_EQ(tree[0].services.size(), 2u);
    // A path's services keep their reply order, so svc.second comes before svc.first.
    EXPECT_EQ(tree[0].services[0].first, "svc.second");
    EXPECT_THAT(tree[0].services[0].second, ElementsAre("iface.one"));
    EXPECT_EQ(tree[0].services[1].first, "svc.first");
    EXPECT_THAT(tree[0].services[1].second,
                ElementsAre("iface.one", "iface.two"));
    EXPECT_EQ(tree[1].path, "/r/a");
    ASSERT_EQ(tree[1].services.size(), 1u);
    // An object that has a service with no interfaces keeps that service with an empty list.
    EXPECT_TRUE(tree[1].services[0].second.empty());
    EXPECT_EQ(tree[2].path, "/r/m");
    // An object with no services still appears, with an empty list.
    EXPECT_TRUE(tree[2].services.empty());
}

} // namespace
