// bench/floor_access.hpp against a service with a privileged and an open
// method and property each, tried by another user on a private bus.
#include <bench/floor_access.hpp>
#include <gtest/gtest.h>
#include <string>
#include <systemd/sd-bus.h>
#include <testbench/raw_server.hpp>
#include <unistd.h>

namespace
{

constexpr const char* service = "xyz.openbmc_project.bench.access";
constexpr const char* path = "/xyz/openbmc_project/bench/access";
constexpr const char* iface = "xyz.openbmc_project.bench.Access";

int answerEmpty(sd_bus_message* m, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(m, "");
}

int getText(sd_bus*, const char*, const char*, const char*,
            sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", "text");
}

// Reads the written text so that the write is answered without an error; the value is not kept,
// since only the privilege check before it matters.
int setText(sd_bus*, const char*, const char*, const char*,
            sd_bus_message* value, void*, sd_bus_error*)
{
    const char* text = nullptr;
    return sd_bus_message_read(value, "s", &text);
}

// Flags of 0 make sd-bus ask for the caller's credentials before the handler runs, so another user
// gets AccessDenied; SD_BUS_VTABLE_UNPRIVILEGED lets any caller through. For the properties the
// flag is the last argument, and it guards the write only.
const sd_bus_vtable accessVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("guarded", "s", "", answerEmpty, 0),
    SD_BUS_METHOD("open", "s", "", answerEmpty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_WRITABLE_PROPERTY("guardedText", "s", getText, setText, 0, 0),
    SD_BUS_WRITABLE_PROPERTY("openText", "s", getText, setText, 0,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Signature "s" tells the test bench what default argument to send with the call.
bench::BusTarget method(const char* name)
{
    return {service,
            {path, iface, name, testbench::BusMember::Kind::method, "s"}};
}

// Written with another value of signature "s", which setText accepts.
bench::BusTarget property(const char* name)
{
    return {service,
            {path, iface, name, testbench::BusMember::Kind::property, "s"}};
}

class FloorAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // refusesOtherUser switches the child to testbench::otherUser with setuid, which needs
        // root; guardedAlike without root would just answer true untried.
        if (geteuid() != 0)
        {
            GTEST_SKIP() << "needs root, to call as another user";
        }
        // Without this the other user's child could not reach the socket, and each try would yield
        // nullopt instead of a verdict.
        bench::openBusToOtherUsers(bus);
    }

    testbench::PrivateBus bus;
    // Declared after bus, so it is built after the private bus and destroyed before it.
    testbench::RawServer server{service, [](sd_bus* b) {
                                    return sd_bus_add_object_vtable(
                                        b, nullptr, path, iface, accessVtable,
                                        nullptr);
                                }};
};

TEST_F(FloorAccess, AnotherUserIsRefusedOnlyByPrivilegedMembers)
{
    EXPECT_EQ(bench::refusesOtherUser(method("guarded")), true);
    EXPECT_EQ(bench::refusesOtherUser(method("open")), false);
    EXPECT_EQ(bench::refusesOtherUser(property("guardedText")), true);
    EXPECT_EQ(bench::refusesOtherUser(property("openText")), false);
}

TEST_F(FloorAccess, AFloorMustCarryTheCheckOfItsMember)
{
    struct Case
    {
        bench::BusTarget measured;
        bench::BusTarget floor;
        bool alike;
    };
    // A property write beside a privileged method counts as alike: guardedAlike compares only
    // whether each side refuses, not the kind of member.
    const Case cases[] = {
        {method("guarded"), method("guarded"), true},
        {method("open"), method("open"), true},
        // A floor that skips the check makes the member look slower.
        {method("guarded"), method("open"), false},
        // A floor that pays a check its member does not.
        {method("open"), method("guarded"), false},
        {property("guardedText"), method("guarded"), true},
        {property("guardedText"), property("openText"), false},
    };
    for (const auto& c : cases)
    {
        // Names the failing pair, since the loop would otherwise report every case from one line.
        SCOPED_TRACE(c.measured.member.name + " beside " + c.floor.member.name);
        EXPECT_EQ(bench::guardedAlike(bus, "member", c.measured, c.floor),
                  c.alike);
    }
}

} // namespace
