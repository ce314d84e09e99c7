// The registries of the framework are process-wide and never freed, so each
// case runs in a forked child that starts with them empty.
#include "tarnel/dbus_service.h"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/capture.hpp"
#include "testbench/child.hpp"
#include "testbench/testbench.hpp"

#include <gmock/gmock.h>
#include <string>

namespace
{

using testbench::runInChild;
using ::testing::HasSubstr;

// The well-known name that dbus_services_init requests in every case; the interface shares this
// text, and the signal matches name it as the interface.
constexpr const char* serviceName = "xyz.openbmc_project.TarnelTest";
constexpr const char* objectPath = "/xyz/openbmc_project/tarnel_test";
constexpr const char* interfaceName = "xyz.openbmc_project.TarnelTest";

using Event = tarnel::sd::EventPtr;
using Bus = tarnel::sd::BusPtr;

// A failed sd_event_new is recorded as a test failure, and the case still gets an EventPtr
// wrapping null.
Event newEvent()
{
    sd_event* e = nullptr;
    EXPECT_GE(sd_event_new(&e), 0);
    return Event(e);
}

// Each call opens a separate system-bus connection, so the service, the client, the peer and the
// other sender each have their own unique name.
Bus openBus()
{
    sd_bus* b = nullptr;
    EXPECT_GE(sd_bus_open_system(&b), 0);
    return Bus(b);
}

// Gives up on a loop that does not finish (a broken case, not a slow one).
void addWatchdog(sd_event* event)
{
    // The deadline is 30000000 microseconds, that is 30 seconds, past the loop's current monotonic
    // time. Exiting with code 1 makes sd_event_loop return 1, so the case's check for 0 fails as
    // well.
    uint64_t now = 0;
    sd_event_now(event, CLOCK_MONOTONIC, &now);
    sd_event_add_time(
        event, nullptr, CLOCK_MONOTONIC, now + 30000000, 0,
        [](sd_event_source* s, uint64_t, void*) {
            ADD_FAILURE() << "event loop did not finish";
            return sd_event_exit(sd_event_source_get_event(s), 1);
        },
        nullptr);
}

// The counters are file-scope because the handlers get no case-specific userdata. Each case runs
// in a fresh child, so they start at zero.
int echoCalls = 0;
int signalsSeen = 0;

// Reads one string argument and replies with it prefixed, so "hello" gives "echo:hello". A failed
// read is returned as the negative code, and no reply is built.
int onEcho(sd_bus_message* m, void*, sd_bus_error*)
{
    ++echoCalls;
    const char* text = nullptr;
    int r = sd_bus_message_read(m, "s", &text);
    if (r < 0)
    {
        return r;
    }
    return sd_bus_reply_method_return(m, "s",
                                      (std::string("echo:") + text).c_str());
}

// Published at objectPath under interfaceName. Echo takes one string and returns one string and
// needs no privilege; Poke has no arguments.
const sd_bus_vtable testVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "s", "s", onEcho, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Poke", "", 0),
    SD_BUS_VTABLE_END,
};

std::string lastSender;

// Handler passed to dbus_monitor_register. The registration gives no userdata, so it must arrive
// as null. The handler ends the loop with code 0, so one loop run handles at most one signal.
int onPoke(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    EXPECT_EQ(userdata, nullptr);
    EXPECT_STREQ(sd_bus_message_get_member(m), "Poke");
    ++signalsSeen;
    lastSender = sd_bus_message_get_sender(m);
    // The loop is reached through the bus the signal arrived on, which is the bus that
    // dbus_services_init attached to the case's event.
    return sd_event_exit(sd_bus_get_event(sd_bus_message_get_bus(m)), 0);
}

class DbusServiceTest : public testbench::BusTest
{};

TEST_F(DbusServiceTest, nothingRegisteredOnlyRequestsNameAndAttaches)
{
    runInChild([&] {
        EXPECT_EQ(g_dbus_interface_list, nullptr);
        EXPECT_EQ(g_dbus_monitor_list, nullptr);
        Event event = newEvent();
        Bus bus = openBus();
        ASSERT_EQ(dbus_services_init(event.get(), bus.get(), serviceName), 0);
        // Ownership is checked through the fixture's own bus, not through the connection that
        // asked for the name.
        EXPECT_TRUE(this->bus.hasOwner(serviceName));
        EXPECT_EQ(sd_bus_get_event(bus.get()), event.get());
        // The interface list must still be null: init does not create a registry when nothing was
        // registered.
        EXPECT_EQ(g_dbus_interface_list, nullptr);
        // The caller's bus keeps its other settings: what a lost
        // connection does stays the caller's choice.
        EXPECT_EQ(sd_bus_get_exit_on_disconnect(bus.get()), 0);
    });
}

TEST_F(DbusServiceTest, registeredVtableAndMatchServeOnTheBus)
{
    runInChild([&] {
        // Registration comes before init, which puts the stored vtables and matches on the bus.
        ASSERT_EQ(
            dbus_interface_register(objectPath, interfaceName, testVtable), 0);
        const std::string match = std::string("type='signal',interface='") +
                                  interfaceName + "',member='Poke'";
        ASSERT_EQ(dbus_monitor_register(match.c_str(), onPoke), 0);
        // Checking both list names catches the two registries being swapped.
        ASSERT_NE(g_dbus_interface_list, nullptr);
        EXPECT_STREQ(g_dbus_interface_list->name, "dbus interface list");
        EXPECT_STREQ(g_dbus_monitor_list->name, "dbus monitor list");

        Event event = newEvent();
        // No bus given: the framework opens the system bus itself.
        ASSERT_EQ(dbus_services_init(event.get(), nullptr, serviceName), 0);
        EXPECT_TRUE(this->bus.hasOwner(serviceName));
        // A null previous node yields the first node. After init it holds the slot from sd-bus and
        // keeps the path and vtable pointer as they were given.
        auto* iface = static_cast<dbus_interface_node_t*>(
            list_node_get_next(g_dbus_interface_list, nullptr));
        ASSERT_NE(iface, nullptr);
        EXPECT_NE(iface->slot, nullptr);
        EXPECT_STREQ(iface->path, objectPath);
        EXPECT_EQ(iface->vtable, testVtable);
        auto* monitor = static_cast<dbus_monitor_node_t*>(
            list_node_get_next(g_dbus_monitor_list, nullptr));
        ASSERT_NE(monitor, nullptr);
        EXPECT_NE(monitor->slot, nullptr);
        EXPECT_EQ(monitor->match, match);

        // A client on the same loop calls the method, then emits the signal
        // the match waits for; the match handler ends the loop.
        Bus client = openBus();
        // The client shares the service's loop, so the method call, the reply, the signal and the
        // watchdog all run inside the one sd_event_loop call.
        ASSERT_GE(sd_bus_attach_event(client.get(), event.get(), 0), 0);
        std::string reply;
        // The reply callback stores the returned text, or "" for an error reply, and then emits
        // Poke from "/". The match names no path, so onPoke still fires and ends the loop.
        ASSERT_GE(sd_bus_call_method_async(
                      client.get(), nullptr, serviceName, objectPath,
                      interfaceName, "Echo",
                      [](sd_bus_message* m, void* userdata, sd_bus_error*) {
                          const char* text = nullptr;
                          EXPECT_GE(sd_bus_message_read(m, "s", &text), 0)
                              << sd_bus_message_get_error(m)->message;
                          *static_cast<std::string*>(userdata) =
                              text != nullptr ? text : "";
                          return sd_bus_emit_signal(sd_bus_message_get_bus(m),
                                                    "/", interfaceName, "Poke",
                                                    "");
                      },
                      &reply, "s", "hello"),
                  0);
        addWatchdog(event.get());
        // The loop returns 0 only when onPoke ends it; the watchdog makes it return 1.
        EXPECT_EQ(sd_event_loop(event.get()), 0);
        EXPECT_EQ(reply, "echo:hello");
        EXPECT_EQ(echoCalls, 1);
        EXPECT_EQ(signalsSeen, 1);
    });
}

TEST_F(DbusServiceTest, ruleNamingItsSenderIgnoresOtherClients)
{
    runInChild([&] {
        constexpr const char* peerName = "xyz.openbmc_project.TarnelPeer";
        // The rule adds sender='peerName'. The bus compares that name with its current owner's
        // unique name, so only signals from the peer's connection should pass.
        const std::string match = std::string("type='signal',interface='") +
                                  interfaceName + "',member='Poke',sender='" +
                                  peerName + "'";
        ASSERT_EQ(dbus_monitor_register(match.c_str(), onPoke), 0);
        Event event = newEvent();
        Bus bus = openBus();
        ASSERT_EQ(dbus_services_init(event.get(), bus.get(), serviceName), 0);
        const char* self = nullptr;
        // The service connection's unique name becomes the destination of the direct signal below.
        ASSERT_GE(sd_bus_get_unique_name(bus.get(), &self), 0);
        Bus peer = openBus();
        ASSERT_GE(sd_bus_request_name(peer.get(), peerName, 0), 0);
        const char* peerUnique = nullptr;
        ASSERT_GE(sd_bus_get_unique_name(peer.get(), &peerUnique), 0);

        // Another client sends the same signal to everyone and to this
        // connection alone; the bus has routed both once it answers that
        // client's next call. Then the owner of the name sends it.
        Bus other = openBus();
        ASSERT_GE(sd_bus_emit_signal(other.get(), objectPath, interfaceName,
                                     "Poke", ""),
                  0);
        // This signal is addressed to the service alone, but its sender is still the other client,
        // so the sender rule must still refuse it.
        sd_bus_message* direct = nullptr;
        ASSERT_GE(sd_bus_message_new_signal(other.get(), &direct, objectPath,
                                            interfaceName, "Poke"),
                  0);
        tarnel::sd::MessagePtr owned(direct);
        ASSERT_GE(sd_bus_message_set_destination(direct, self), 0);
        ASSERT_GE(sd_bus_send(other.get(), direct, nullptr), 0);
        sd_bus_creds* creds = nullptr;
        // The reply to this call comes only after the bus has taken both earlier messages from
        // other, so they arrive ahead of the peer's signal. The credentials themselves are not
        // used and are released at once.
        ASSERT_GE(sd_bus_get_name_creds(other.get(), serviceName,
                                        SD_BUS_CREDS_UNIQUE_NAME, &creds),
                  0);
        sd_bus_creds_unref(creds);
        ASSERT_GE(sd_bus_emit_signal(peer.get(), objectPath, interfaceName,
                                     "Poke", ""),
                  0);
        // Flushing makes sure the peer's signal has left before the loop starts.
        ASSERT_GE(sd_bus_flush(peer.get()), 0);

        // The handler ends the loop at the first signal it is given.
        addWatchdog(event.get());
        EXPECT_EQ(sd_event_loop(event.get()), 0);
        EXPECT_EQ(signalsSeen, 1);
        // The loop stops at the first delivered signal. Seeing the peer as sender therefore proves
        // that the two earlier signals were filtered out.
        EXPECT_EQ(lastSender, peerUnique);
    });
}

TEST_F(DbusServiceTest, failuresAreReturnedAndLogged)
{
    // The capture is made before the child runs and is read from inside it through log.text().
    testbench::SyslogCapture log{testbench::Scope::thisProcess};
    runInChild([&] {
        Event event = newEvent();
        Bus bus = openBus();
        // The name is taken by another connection: flags 0 do not queue.
        Bus other = openBus();
        // Because other already owns the name, the request that init makes for the same name
        // fails.
        ASSERT_GE(sd_bus_request_name(other.get(), serviceName, 0), 0);
        EXPECT_LT(dbus_services_init(event.get(), bus.get(), serviceName), 0);
        EXPECT_THAT(log.text(),
                    HasSubstr("Request sdbus name " + std::string(serviceName) +
                              " failed.\n"));

        // An invalid object path stops the registration; the caller's bus
        // stays the caller's.
        ASSERT_EQ(
            dbus_interface_register("not/a/path", interfaceName, testVtable),
            0);
        // A second init on the same bus fails once the bad path is registered, and it logs the
        // refused path together with the interface.
        EXPECT_LT(dbus_services_init(event.get(), bus.get(), serviceName), 0);
        EXPECT_THAT(log.text(),
                    HasSubstr("Add dbus path not/a/path interface " +
                              std::string(interfaceName) + " failed.\n"));
        // After the failure the passed-in bus is still open, so init did not close the caller's
        // connection.
        EXPECT_GT(sd_bus_is_open(bus.get()), 0);
    });
}

} // namespace
