// The loop the adapter attaches connections to, behind one small
// interface the tests use.
#pragma once

#include "tarnel/dbus/asio_connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <sdbus-c++/IConnection.h>
#include <testbench/testbench.hpp>
#include <vector>

namespace dbusutil_test
{

using namespace std::chrono_literals;
using ErrorHandler = std::function<void(const std::exception&)>;

// runUntil() for a loop that has runFor().
template <typename Loop>
class RunsUntil
{
public:
    // Runs the loop until `done` holds; false after `timeout`. Between
    // two checks the loop runs for 10 ms, which itself wakes it.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = 60s)
    {
        return testbench::waitUntil(
            [&] {
                if (done())
                {
                    return true;
                }
                static_cast<Loop*>(this)->runFor(10ms);
                return done();
            },
            timeout);
    }
};

class AsioLoop : public RunsUntil<AsioLoop>
{
public:
    void attach(sdbus::IConnection& bus, ErrorHandler onError = {})
    {
        attached_.push_back(std::make_unique<tarnel::dbus::AsioConnection>(
            io_, bus, std::move(onError)));
    }

    // Runs `work` from the loop, outside any D-Bus dispatch.
    void post(std::function<void()> work)
    {
        boost::asio::post(io_, std::move(work));
    }

    // Runs the loop until stop() or `timeout`, with no wake-up of its own.
    void runFor(std::chrono::milliseconds timeout)
    {
        io_.restart();
        tarnel::dbus::runFor(io_, timeout);
    }

    void stop()
    {
        io_.stop();
    }

private:
    boost::asio::io_context io_;
    std::vector<std::unique_ptr<tarnel::dbus::AsioConnection>> attached_;
};

} // namespace dbusutil_test
