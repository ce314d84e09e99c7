// The same D-Bus traffic through each loop adapter: served methods, property
// changes, signals, timeouts, synchronous calls made on the loop's thread
// and a lost bus; the line requestName prints for a refused name.
#include "tarnel/dbus/bus.hpp"
#include "test_loops.hpp"

#include <boost/asio/post.hpp>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <testbench/capture.hpp>
#include <testbench/testbench.hpp>
#include <thread>

namespace dbusutil_test
{
namespace
{

using ::testing::HasSubstr;

constexpr const char* serviceName = "tarnel.test.Service";
constexpr const char* servicePath = "/tarnel/test/service";
constexpr const char* serviceIface = "tarnel.test.Service";
constexpr const char* peerName = "tarnel.test.Peer";
constexpr const char* peerPath = "/tarnel/test/peer";
constexpr const char* peerIface = "tarnel.test.Peer";
constexpr const char* propertiesIface = "org.freedesktop.DBus.Properties";

std::string signalRule(const std::string& path, const std::string& iface,
                       const std::string& member)
{
    return "type='signal',path='" + path + "',interface='" + iface +
           "',member='" + member + "'";
}

// A service on its own connection and thread. Its method "Slow" first emits
// "Before" and then answers 42, so a caller that waits for the answer
// synchronously reads the signal off its socket first.
class Peer
{
public:
    Peer() : bus_(tarnel::dbus::systemBus())
    {
        bus_->requestName(peerName);
        object_ = sdbus::createObject(*bus_, peerPath);
        object_->registerSignal("Before").onInterface(peerIface);
        object_->registerMethod("Slow").onInterface(peerIface).implementedAs(
            [this] {
                object_->emitSignal("Before").onInterface(peerIface);
                return 42;
            });
        object_->finishRegistration();
        bus_->enterEventLoopAsync();
    }
    ~Peer()
    {
        bus_->leaveEventLoop();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

private:
    std::unique_ptr<sdbus::IConnection> bus_;
    std::unique_ptr<sdbus::IObject> object_;
};

template <typename Loop>
class LoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tarnel::dbus::requestName(*server, serviceName));
        object = sdbus::createObject(*server, servicePath);
        object->registerMethod("Add")
            .onInterface(serviceIface)
            .implementedAs([](int a, int b) { return a + b; });
        object->registerMethod("CallPeer")
            .onInterface(serviceIface)
            .implementedAs([this] { return callPeer(); });
        object->registerProperty("Value")
            .onInterface(serviceIface)
            .withGetter([this] { return value; })
            .withSetter([this](const int& v) {
                value = v;
                object->emitPropertiesChangedSignal(serviceIface, {"Value"});
            });
        object->registerSignal("Ping")
            .onInterface(serviceIface)
            .withParameters<std::string>();
        object->finishRegistration();
        loop.attach(*server);
        loop.attach(*client);
        serviceProxy = sdbus::createProxy(*client, serviceName, servicePath);
    }

    // A synchronous call from the server's connection to the peer.
    int callPeer()
    {
        auto proxy = sdbus::createProxy(*server, peerName, peerPath);
        int answer = 0;
        proxy->callMethod("Slow").onInterface(peerIface).storeResultsTo(answer);
        return answer;
    }

    // Counts "Before" signals seen by the server's connection and stops
    // the loop at the first.
    sdbus::Slot watchBefore(int& seen)
    {
        return server->addMatch(signalRule(peerPath, peerIface, "Before"),
                                [this, &seen](sdbus::Message&) {
                                    ++seen;
                                    loop.stop();
                                });
    }

    testbench::PrivateBus bus;
    // Connections outlive the loop that watches them.
    std::unique_ptr<sdbus::IConnection> server = tarnel::dbus::systemBus();
    std::unique_ptr<sdbus::IConnection> client = tarnel::dbus::systemBus();
    Loop loop;
    std::unique_ptr<sdbus::IObject> object;
    std::unique_ptr<sdbus::IProxy> serviceProxy;
    int value = 0;
};

using Loops = ::testing::Types<AsioLoop>;
TYPED_TEST_SUITE(LoopTest, Loops);

TYPED_TEST(LoopTest, MethodCallsAreAnswered)
{
    // From the loop's own thread, asynchronously.
    std::optional<int> sum;
    this->serviceProxy->callMethodAsync("Add")
        .onInterface(serviceIface)
        .withArguments(2, 3)
        .uponReplyInvoke([&](const sdbus::Error* error, int result) {
            EXPECT_EQ(error, nullptr);
            sum = result;
        });
    ASSERT_TRUE(this->loop.runUntil([&] { return sum.has_value(); }));
    EXPECT_EQ(*sum, 5);

    // From another thread, synchronously, on a connection of its own.
    auto remote = std::async(std::launch::async, [] {
        auto bus = tarnel::dbus::systemBus();
        auto proxy = sdbus::createProxy(*bus, serviceName, servicePath);
        int result = 0;
        proxy->callMethod("Add")
            .onInterface(serviceIface)
            .withArguments(40, 2)
            .storeResultsTo(result);
        return result;
    });
    ASSERT_TRUE(this->loop.runUntil(
        [&] { return remote.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(remote.get(), 42);
}

TYPED_TEST(LoopTest, PropertySetEmitsPropertiesChanged)
{
    std::optional<int> changed;
    auto match = this->client->addMatch(
        signalRule(servicePath, propertiesIface, "PropertiesChanged"),
        [&](sdbus::Message& message) {
            std::string iface;
            std::map<std::string, sdbus::Variant> values;
            message >> iface >> values;
            EXPECT_EQ(iface, serviceIface);
            changed = values.at("Value").get<int>();
        });
    bool answered = false;
    this->serviceProxy->callMethodAsync("Set")
        .onInterface(propertiesIface)
        .withArguments(serviceIface, "Value", sdbus::Variant(7))
        .uponReplyInvoke([&](const sdbus::Error* error) {
            EXPECT_EQ(error, nullptr);
            answered = true;
        });
    ASSERT_TRUE(
        this->loop.runUntil([&] { return answered && changed.has_value(); }));
    EXPECT_EQ(*changed, 7);
    EXPECT_EQ(this->value, 7);
}

TYPED_TEST(LoopTest, SignalsEmittedFromLoopWorkReachMatches)
{
    std::vector<std::string> received;
    auto match =
        this->client->addMatch(signalRule(servicePath, serviceIface, "Ping"),
                               [&](sdbus::Message& message) {
                                   std::string text;
                                   message >> text;
                                   received.push_back(text);
                               });
    this->loop.post([&] {
        this->object->emitSignal("Ping")
            .onInterface(serviceIface)
            .withArguments(std::string("one"));
        this->object->emitSignal("Ping")
            .onInterface(serviceIface)
            .withArguments(std::string("two"));
    });
    ASSERT_TRUE(this->loop.runUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received, (std::vector<std::string>{"one", "two"}));
}

TYPED_TEST(LoopTest, UnansweredCallTimesOutThroughTheLoop)
{
    // Owns a name but never reads its socket.
    auto silent = tarnel::dbus::systemBus();
    silent->requestName("tarnel.test.Silent");
    auto proxy = sdbus::createProxy(*this->client, "tarnel.test.Silent", "/x");
    std::optional<std::string> errorName;
    proxy->callMethodAsync("Nothing")
        .onInterface("tarnel.test.Silent")
        .withTimeout(200ms)
        .uponReplyInvoke([&](const sdbus::Error* error) {
            errorName = error != nullptr ? error->getName() : "";
        });
    ASSERT_TRUE(this->loop.runUntil([&] { return errorName.has_value(); }));
    EXPECT_FALSE(errorName->empty());
}

// A synchronous call inside a D-Bus handler queues the peer's signal inside
// sd-bus; it is dispatched once the handler returns.
TYPED_TEST(LoopTest, SyncCallInsideHandlerKeepsQueuedMessages)
{
    Peer peer;
    int before = 0;
    auto match = this->watchBefore(before);
    std::optional<int> answer;
    this->serviceProxy->callMethodAsync("CallPeer")
        .onInterface(serviceIface)
        .withTimeout(20s)
        .uponReplyInvoke([&](const sdbus::Error* error, int result) {
            EXPECT_EQ(error, nullptr);
            answer = result;
        });
    ASSERT_TRUE(this->loop.runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 42);
    EXPECT_TRUE(this->loop.runUntil([&] { return before == 1; }));
}

// The same from loop work outside any D-Bus dispatch: nothing arrives on the
// socket afterwards and nothing else wakes the loop, so only the adapter's
// re-check after the work dispatches the signal.
TYPED_TEST(LoopTest, SyncCallFromLoopWorkKeepsQueuedMessages)
{
    Peer peer;
    int before = 0;
    auto match = this->watchBefore(before);
    std::optional<int> answer;
    this->loop.post([&] { answer = this->callPeer(); });
    this->loop.runFor(10s);
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(before, 1);
}

TYPED_TEST(LoopTest, LostBusIsReportedOnce)
{
    auto lost = std::make_unique<testbench::PrivateBus>();
    auto connection = tarnel::dbus::systemBus();
    int failures = 0;
    TypeParam loop;
    loop.attach(*connection, [&](const std::exception&) { ++failures; });
    lost.reset();
    ASSERT_TRUE(loop.runUntil([&] { return failures > 0; }));
    // The dead socket no longer wakes the loop.
    loop.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(failures, 1);
}

// run() tells a stop from a lost bus, on which a daemon exits with a
// failure status.
TEST(AsioRun, TellsAStopFromALostBus)
{
    {
        testbench::PrivateBus bus;
        auto connection = tarnel::dbus::systemBus();
        boost::asio::io_context io;
        tarnel::dbus::AsioConnection attached(io, *connection);
        boost::asio::post(io, [&io] { io.stop(); });
        EXPECT_EQ(tarnel::dbus::run(io), tarnel::dbus::LoopEnd::stopped);
    }
    auto lost = std::make_unique<testbench::PrivateBus>();
    auto connection = tarnel::dbus::systemBus();
    boost::asio::io_context io;
    testbench::StderrCapture stderrText;
    tarnel::dbus::AsioConnection attached(io, *connection);
    lost.reset();
    EXPECT_EQ(tarnel::dbus::run(io), tarnel::dbus::LoopEnd::busLost);
    EXPECT_THAT(stderrText.text(), HasSubstr("D-Bus dispatch failed"));
}

// A refused name is printed on standard error as the log lines write it:
// a control character in it neither ends the line nor drives the terminal.
TEST(RequestName, ARefusedNameIsPrintedEscaped)
{
    testbench::PrivateBus bus;
    auto connection = tarnel::dbus::systemBus();
    testbench::StderrCapture stderrText;
    EXPECT_FALSE(
        tarnel::dbus::requestName(*connection, "tarnel.test.\x1b[2J\nForged"));
    EXPECT_THAT(stderrText.text(),
                HasSubstr("requestName: tarnel.test.\\x1b[2J\\nForged: "));
}

} // namespace
} // namespace dbusutil_test
