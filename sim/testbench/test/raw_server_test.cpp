/*
 * Checks testbench::RawServer. It takes a bus name and runs a set-up callback on its own sd_bus
 * connection, then serves calls from its thread until it is destroyed. A failure in the set-up
 * step or in the name request throws a runtime_error naming the step. The tests reach it through a
 * BusClient over a private bus.
 */
#include "testbench/bus_client.hpp"
#include "testbench/raw_server.hpp"
#include "testbench/testbench.hpp"

#include <atomic>
#include <cerrno>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{

using ::testing::HasSubstr;

constexpr const char* name = "xyz.openbmc_project.TestBench.Raw";
constexpr const char* path = "/xyz/openbmc_project/raw";

// Answers every method call on `path` with its member name.
int echoMember(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    // userdata is the test's atomic counter, registered through sd_bus_add_object, so the test can
    // count the calls the server thread handled.
    ++*static_cast<std::atomic<int>*>(userdata);
    return sd_bus_reply_method_return(m, "s", sd_bus_message_get_member(m));
}

std::string call(testbench::BusClient& client, const char* member)
{
    // The string is read out of the reply and copied into the returned string while the reply
    // still lives. A reply that cannot be read gives "".
    tarnel::sd::MessagePtr reply = client.call(
        client.methodCall(name, path, "xyz.openbmc_project.Raw", member));
    const char* text = nullptr;
    sd_bus_message_read(reply.get(), "s", &text);
    return text ? text : "";
}

// Waits until nobody owns `name`; false when someone still does.
bool nameGone(const testbench::PrivateBus& bus)
{
    return testbench::waitUntil([&] { return !bus.hasOwner(name); });
}

TEST(RawServer, ServesFromItsThreadUntilItGoes)
{
    testbench::PrivateBus bus;
    std::atomic<int> calls = 0;
    {
        // The callback gets the server's connection and returns an sd-bus style code. Here it
        // registers echoMember for every interface on `path`.
        testbench::RawServer server(name, [&calls](sd_bus* b) {
            return sd_bus_add_object(b, nullptr, path, echoMember, &calls);
        });
        EXPECT_TRUE(bus.hasOwner(name));
        testbench::BusClient client;
        EXPECT_EQ(call(client, "Ping"), "Ping");
        EXPECT_EQ(call(client, "Pong"), "Pong");
    }
    // Both calls were counted by the time the server went. The name's release is waited for rather
    // than expected at once.
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(nameGone(bus));
}

TEST(RawServer, AFailedStepThrowsWithItsReason)
{
    testbench::PrivateBus bus;
    try
    {
        // A negative code from set-up throws "set up failed", and the name must not stay owned
        // afterwards.
        testbench::RawServer server(name,
                                    [](sd_bus*) { return -EADDRNOTAVAIL; });
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("cannot serve " + std::string(name) +
                                        ": set up failed: "));
    }
    EXPECT_FALSE(bus.hasOwner(name));

    testbench::RawServer first(name, [](sd_bus*) { return 0; });
    try
    {
        // While `first` holds the name, a second request for the same name fails and throws.
        testbench::RawServer second(name, [](sd_bus*) { return 0; });
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_THAT(e.what(), HasSubstr("request the name failed: "));
    }
}

} // namespace
