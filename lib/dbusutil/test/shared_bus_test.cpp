// The shared connections: who gets the same one, who gets a new one, and a
// forked child that must never call through its parent's.
#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/shared_bus.hpp"

#include <csignal>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <testbench/testbench.hpp>
#include <unistd.h>

namespace
{

// True when a call through `bus` gets its answer.
bool answers(sdbus::IConnection& bus)
{
    auto reply =
        tarnel::dbus::call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId");
    std::string id;
    reply >> id;
    return !id.empty();
}

// Runs `check` in a forked child; its exit status: 0 when it held, 1 when
// not, 2 when it threw, -1 when the child did not end by itself.
int inChild(const std::function<bool()>& check)
{
    pid_t child = fork();
    if (child == 0)
    {
        int status = 2;
        try
        {
            status = check() ? 0 : 1;
        }
        catch (...)
        {}
        _exit(status);
    }
    int status = 0;
    bool ended = testbench::waitUntil(
        [&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The only test of this program that uses processBus(): it is kept for the
// life of the process, and so is the bus it was made on.
TEST(ProcessBus, OneForTheProcessAndANewOneInAForkedChild)
{
    testbench::PrivateBus bus;
    sdbus::IConnection& first = tarnel::dbus::processBus();
    EXPECT_EQ(&tarnel::dbus::processBus(), &first);
    const std::string name = first.getUniqueName();
    ASSERT_TRUE(answers(first));

    EXPECT_EQ(inChild([&name] {
                  auto& own = tarnel::dbus::processBus();
                  return own.getUniqueName() != name && answers(own) &&
                         &tarnel::dbus::processBus() == &own;
              }),
              0);

    // The child left the parent's connection as it was.
    EXPECT_EQ(&tarnel::dbus::processBus(), &first);
    EXPECT_EQ(first.getUniqueName(), name);
    EXPECT_TRUE(answers(first));
}

TEST(ThreadBus, SharedOnOneThreadWhileHeld)
{
    testbench::PrivateBus bus;
    auto held = tarnel::dbus::threadBus();
    EXPECT_EQ(tarnel::dbus::threadBus(), held);
    const std::string name = held->getUniqueName();
    ASSERT_TRUE(answers(*held));

    // Another thread gets a connection of its own.
    auto other = std::async(std::launch::async, [] {
                     return tarnel::dbus::threadBus()->getUniqueName();
                 }).get();
    EXPECT_NE(other, name);

    // So does a forked child, while the parent still holds its own.
    EXPECT_EQ(inChild([&name] {
                  auto own = tarnel::dbus::threadBus();
                  return own->getUniqueName() != name && answers(*own);
              }),
              0);
    EXPECT_TRUE(answers(*held));

    // Once nobody holds it, the next caller gets a new one.
    held.reset();
    auto fresh = tarnel::dbus::threadBus();
    EXPECT_NE(fresh->getUniqueName(), name);
    EXPECT_TRUE(answers(*fresh));
}

} // namespace
