/*
 * Tests the walk over a service's objects, and the calls built from that walk, against a raw
 * sd-bus server with objects at /a and /a/b/c. The parent's properties live in a Values struct
 * through vtable offsets, while the child's go through getter and setter callbacks on the same
 * struct. The walk must list only methods and writable properties of the service's own interface.
 * callMethod() fills arguments that are not given with defaults, and writeOtherValue() must write
 * a value that reads back different.
 */
#include "testbench/bus_members.hpp"
#include "testbench/raw_server.hpp"
#include "testbench/testbench.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* service = "xyz.openbmc_project.TestBench.Members";
constexpr const char* iface = "xyz.openbmc_project.TestBench.Members";
// The error name that both failing members give, compared with the error field of the answers.
constexpr const char* failed = "xyz.openbmc_project.TestBench.Failed";

// The writable values the server keeps (served from its thread only).
struct Values
{
    // count backs both the read-only Fixed property and the writable Count property.
    uint32_t count = 7;
    // An int, because sd-bus stores a 'b' property value in an int.
    int flag = 0;
    double level = 1.5;
    std::string text = "idl";
    // Starts as {0, 1}; the write test expects {1, 0} afterwards.
    uint32_t pair[2] = {0, 1};
    std::vector<double> series = {1.0, -2.0};
};

// userdata is the fixture's kept, which both vtables receive.
Values& values(void* userdata)
{
    return *static_cast<Values*>(userdata);
}

// Answers with the arguments it was called with.
int echo(sd_bus_message* m, void*, sd_bus_error*)
{
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(m, &raw);
    tarnel::sd::MessagePtr reply(raw);
    if (r >= 0)
    {
        // Copies every argument, containers included, into the reply, so Echo answers with its own
        // signature.
        r = sd_bus_message_copy(reply.get(), m, true);
    }
    // A null bus sends the reply on the bus it belongs to.
    return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
}

int fail(sd_bus_message*, void*, sd_bus_error* error)
{
    // sd_bus_error_set returns a negative code, so sd-bus answers the call with this error.
    return sd_bus_error_set(error, failed, "refused");
}

int getFailing(sd_bus*, const char*, const char*, const char*, sd_bus_message*,
               void*, sd_bus_error* error)
{
    return sd_bus_error_set(error, failed, "unreadable");
}

int getText(sd_bus*, const char*, const char*, const char*,
            sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", values(userdata).text.c_str());
}

int setText(sd_bus*, const char*, const char*, const char*,
            sd_bus_message* value, void* userdata, sd_bus_error*)
{
    const char* text = nullptr;
    int r = sd_bus_message_read(value, "s", &text);
    if (r >= 0)
    {
        // text points into the message, so it is copied into the string at once.
        values(userdata).text = text;
    }
    return r;
}

int getPair(sd_bus*, const char*, const char*, const char*,
            sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    const auto& pair = values(userdata).pair;
    return sd_bus_message_append(reply, "(uu)", pair[0], pair[1]);
}

int setPair(sd_bus*, const char*, const char*, const char*,
            sd_bus_message* value, void* userdata, sd_bus_error*)
{
    auto& pair = values(userdata).pair;
    return sd_bus_message_read(value, "(uu)", &pair[0], &pair[1]);
}

int getSeries(sd_bus*, const char*, const char*, const char*,
              sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    const auto& series = values(userdata).series;
    // The array length is given in bytes, not elements: two doubles take 16.
    return sd_bus_message_append_array(reply, 'd', series.data(),
                                       series.size() * sizeof(double));
}

int setSeries(sd_bus*, const char*, const char*, const char*,
              sd_bus_message* value, void* userdata, sd_bus_error*)
{
    const void* data = nullptr;
    std::size_t size = 0;
    int r = sd_bus_message_read_array(value, 'd', &data, &size);
    if (r >= 0)
    {
        const auto* first = static_cast<const double*>(data);
        // size is in bytes, so dividing by sizeof(double) gives the element count.
        values(userdata).series.assign(first, first + size / sizeof(double));
    }
    return r;
}

// Lets a caller of any user call the member or write the property.
constexpr auto anyone = SD_BUS_VTABLE_UNPRIVILEGED;

// Fixed is read-only and Changed is a signal; the walk is expected to leave both out.
const sd_bus_vtable parentVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "bisa{sv}(uo)vdy", "bisa{sv}(uo)vdy", echo, anyone),
    SD_BUS_METHOD("Fail", "", "", fail, anyone),
    SD_BUS_PROPERTY("Fixed", "u", nullptr, offsetof(Values, count), 0),
    SD_BUS_WRITABLE_PROPERTY("Count", "u", nullptr, nullptr,
                             offsetof(Values, count), anyone),
    SD_BUS_WRITABLE_PROPERTY("Flag", "b", nullptr, nullptr,
                             offsetof(Values, flag), anyone),
    SD_BUS_WRITABLE_PROPERTY("Level", "d", nullptr, nullptr,
                             offsetof(Values, level), anyone),
    SD_BUS_SIGNAL("Changed", "s", 0),
    SD_BUS_VTABLE_END,
};

// With offset 0, the properties take their values only from the callbacks, with &kept as userdata;
// Unreadable is declared writable but has no setter.
const sd_bus_vtable childVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_WRITABLE_PROPERTY("Text", "s", getText, setText, 0, anyone),
    SD_BUS_WRITABLE_PROPERTY("Pair", "(uu)", getPair, setPair, 0, anyone),
    SD_BUS_WRITABLE_PROPERTY("Series", "ad", getSeries, setSeries, 0, anyone),
    SD_BUS_WRITABLE_PROPERTY("Unreadable", "u", getFailing, nullptr, 0, anyone),
    SD_BUS_VTABLE_END,
};

// A service with an object, a child of it two levels down (nothing at the
// level between) and the standard interfaces sd-bus adds to each.
class Members : public ::testing::Test
{
protected:
    // Declared first, so the bus exists before the server and client are made and is torn down
    // after them.
    testbench::PrivateBus bus;
    // Declared before server, because the vtables point into kept for as long as the server serves
    // them.
    Values kept;
    testbench::RawServer server{
        service, [this](sd_bus* b) {
            // The second object is added only when the first succeeded; any negative code is
            // returned as it is.
            int r = sd_bus_add_object_vtable(b, nullptr, "/a", iface,
                                             parentVtable, &kept);
            return r < 0 ? r
                         : sd_bus_add_object_vtable(b, nullptr, "/a/b/c", iface,
                                                    childVtable, &kept);
        }};
    testbench::BusClient client;

    // When the walk has no member called name, fails the test and returns a default member.
    testbench::BusMember member(const std::string& name)
    {
        for (auto& m : testbench::changingMembers(client, service))
        {
            if (m.name == name)
            {
                return m;
            }
        }
        ADD_FAILURE() << "no member " << name;
        return {};
    }
};

std::string describe(const testbench::BusMember& m)
{
    // Keeps only the last part of the interface name: xyz.openbmc_project.TestBench.Members
    // becomes Members.
    return m.path + " " + m.interface.substr(m.interface.rfind('.') + 1) + "." +
           m.name +
           (m.kind == testbench::BusMember::Kind::method ? " method "
                                                         : " rw ") +
           m.signature;
}

TEST_F(Members, TheWalkFindsEveryMethodAndWritablePropertyOfOwnInterfaces)
{
    std::vector<std::string> found;
    for (const auto& m : testbench::changingMembers(client, service))
    {
        found.push_back(describe(m));
    }
    // Expected in vtable order, parent first, with no entry for the empty /a/b level or for the
    // standard interfaces.
    EXPECT_THAT(found,
                ElementsAre("/a Members.Echo method bisa{sv}(uo)vdy",
                            "/a Members.Fail method ", "/a Members.Count rw u",
                            "/a Members.Flag rw b", "/a Members.Level rw d",
                            "/a/b/c Members.Text rw s",
                            "/a/b/c Members.Pair rw (uu)",
                            "/a/b/c Members.Series rw ad",
                            "/a/b/c Members.Unreadable rw u"));

    // A service without objects has none.
    testbench::RawServer empty("xyz.openbmc_project.TestBench.Empty",
                               [](sd_bus*) { return 0; });
    EXPECT_THAT(testbench::changingMembers(
                    client, "xyz.openbmc_project.TestBench.Empty"),
                IsEmpty());
}

TEST_F(Members, AMethodGetsTheGivenValuesThenDefaults)
{
    // The five values go to the basic fields in order, the struct's two included; the dict comes
    // out empty, and the variant, double and byte keep their defaults.
    EXPECT_EQ(testbench::callMethod(client, service, member("Echo"),
                                    {"true", "-1", "eth0", "7", "/x"}),
              (testbench::BusAnswer{
                  "", R"(MESSAGE "bisa{sv}(uo)vdy" { BOOLEAN true; )"
                      R"(INT32 -1; STRING "eth0"; ARRAY "{sv}" { }; )"
                      R"(STRUCT "uo" { UINT32 7; OBJECT_PATH "/x"; }; )"
                      R"(VARIANT "s" { STRING ""; }; DOUBLE 0; BYTE 0; };)"}));
    // With no values, every field takes its default: false, 0, an empty string and "/" for the
    // object path.
    EXPECT_EQ(testbench::callMethod(client, service, member("Echo")),
              (testbench::BusAnswer{
                  "", R"(MESSAGE "bisa{sv}(uo)vdy" { BOOLEAN false; )"
                      R"(INT32 0; STRING ""; ARRAY "{sv}" { }; )"
                      R"(STRUCT "uo" { UINT32 0; OBJECT_PATH "/"; }; )"
                      R"(VARIANT "s" { STRING ""; }; DOUBLE 0; BYTE 0; };)"}));
    // An error answer carries the error name and an empty body.
    EXPECT_EQ(testbench::callMethod(client, service, member("Fail")),
              (testbench::BusAnswer{failed, ""}));
}

TEST_F(Members, AWrittenValueIsUnlikeTheOneRead)
{
    struct Row
    {
        const char* name;
        const char* after; // the value read after the write
    };
    // Each expected value follows from the starting Values: count 7 becomes 6, flag becomes true,
    // level 1.5 becomes 2.5, the text idl gains a 1, the pair is swapped and the series {1, -2}
    // becomes {2, -1}.
    const Row rows[] = {
        {"Count", R"(VARIANT "u" { UINT32 6; })"},
        {"Flag", R"(VARIANT "b" { BOOLEAN true; })"},
        {"Level", R"(VARIANT "d" { DOUBLE 2.5; })"},
        {"Text", R"(VARIANT "s" { STRING "idl1"; })"},
        {"Pair",
         R"v(VARIANT "(uu)" { STRUCT "uu" { UINT32 1; UINT32 0; }; })v"},
        {"Series", R"(VARIANT "ad" { ARRAY "d" { DOUBLE 2; DOUBLE -1; }; })"},
    };
    // The rows run in order against one server, so each read sees the write just made.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto m = member(row.name);
        EXPECT_EQ(testbench::writeOtherValue(client, service, m).error, "");
        EXPECT_EQ(
            testbench::readProperty(client, service, m),
            (testbench::BusAnswer{"", "MESSAGE \"v\" { " +
                                          std::string(row.after) + "; };"}));
    }
    // A property that cannot be read is not written.
    EXPECT_EQ(testbench::writeOtherValue(client, service, member("Unreadable")),
              (testbench::BusAnswer{failed, ""}));
}

} // namespace
