// The client buses (processBus(), threadBus(), clientBus()) keep nothing
// that other clients address to them: what a call reads besides its reply
// goes right after it, on success and on an error alike. A connection that
// is no client bus (a daemon's, which its loop dispatches) is left alone.
#include "tarnel/dbus/bus.hpp"
#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/client_bus.hpp"
#include "tarnel/dbus/shared_bus.hpp"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <testbench/addressed_signals.hpp>
#include <testbench/testbench.hpp>

namespace
{

// One bus for the whole program: processBus() stays on the bus it was
// made on.
class OneBus : public ::testing::Environment
{
public:
    void SetUp() override
    {
        bus_ = std::make_unique<testbench::PrivateBus>();
    }
    void TearDown() override
    {
        bus_.reset();
    }

private:
    std::unique_ptr<testbench::PrivateBus> bus_;
};

// What a process may grow by, a few MiB, against the 120 MiB of a flood.
constexpr std::uint64_t marginKb = 8 * 1024;

// True while `bus` holds messages it read and nothing dispatched.
bool holdsUnread(const sdbus::IConnection& bus)
{
    return bus.getEventLoopPollData().timeout_usec == 0;
}

void getId(sdbus::IConnection& bus)
{
    tarnel::dbus::call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus", "GetId");
}

struct Kind
{
    const char* name;
    std::function<std::shared_ptr<sdbus::IConnection>()> open;
    bool drops;
};

// NOLINTNEXTLINE(readability-identifier-naming): the name gtest looks for
void PrintTo(const Kind& kind, std::ostream* out)
{
    *out << kind.name;
}

// Every kind of connection kept between calls.
class KeptConnection : public ::testing::TestWithParam<Kind>
{};

// The client buses alone: a daemon's connection has a loop to dispatch
// what it reads.
class ClientBus : public ::testing::TestWithParam<Kind>
{};

TEST_P(KeptConnection, KeepsWhatOthersSentOnlyWhenNoClientBus)
{
    const Kind& kind = GetParam();
    auto bus = kind.open();
    getId(*bus);
    const std::string name = bus->getUniqueName();

    // A call that gets its reply.
    testbench::sendAddressedSignals(name, 100, 64 * 1024);
    getId(*bus);
    EXPECT_EQ(holdsUnread(*bus), !kind.drops);
    tarnel::dbus::dropUnread(*bus);
    ASSERT_FALSE(holdsUnread(*bus));

    // A call that fails with an error reply.
    testbench::sendAddressedSignals(name, 100, 64 * 1024);
    auto error = tarnel::dbus::tryCall(*bus, "org.example.NoSuchService", "/",
                                       "org.example.None", "Nothing");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(holdsUnread(*bus), !kind.drops);
    tarnel::dbus::dropUnread(*bus);
    EXPECT_FALSE(holdsUnread(*bus));
}

// Between two calls the bus daemon queues a full 120 MiB for a client bus,
// and its next call reads it all before the reply: after the call the
// process is no larger than before, round after round, with the default
// allocator (which would keep the heap pages the signals held).
TEST_P(ClientBus, AFullQueueReadByACallLeavesTheProcessAsLargeAsBefore)
{
    const Kind& kind = GetParam();
    auto bus = kind.open();
    getId(*bus);
    const auto sizes =
        testbench::floodBetweenCalls(bus->getUniqueName(), 3, [&] {
            getId(*bus);
            EXPECT_FALSE(holdsUnread(*bus));
        });
    testbench::expectKeptNothing(sizes, marginKb);
}

const Kind clientBuses[] = {
    Kind{"processBus",
         [] {
             return std::shared_ptr<sdbus::IConnection>(
                 &tarnel::dbus::processBus(), [](sdbus::IConnection*) {});
         },
         true},
    Kind{"threadBus", [] { return tarnel::dbus::threadBus(); }, true},
    Kind{"clientBus", [] { return tarnel::dbus::clientBus(); }, true},
};

const Kind daemonBus{"systemBus",
                     [] {
                         return std::shared_ptr<sdbus::IConnection>(
                             tarnel::dbus::systemBus());
                     },
                     false};

std::string kindName(const ::testing::TestParamInfo<Kind>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeptConnection,
                         ::testing::Values(clientBuses[0], clientBuses[1],
                                           clientBuses[2], daemonBus),
                         kindName);

INSTANTIATE_TEST_SUITE_P(Kinds, ClientBus, ::testing::ValuesIn(clientBuses),
                         kindName);

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new OneBus); // gtest owns it
    return RUN_ALL_TESTS();
}
