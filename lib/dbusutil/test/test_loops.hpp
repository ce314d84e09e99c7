// The two loops the adapters attach connections to, behind one small
// interface so that the same tests run against both.
#pragma once

#include "tarnel/dbus/asio_connection.hpp"
#include "tarnel/dbus/event_connection.hpp"
#include "tarnel/event/event.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <sdbus-c++/IConnection.h>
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
    // Runs the loop until `done` holds; false after `timeout`. It checks
    // every 10 ms, which itself wakes the loop.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = 10s)
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!done())
        {
            if (std::chrono::steady_clock::now() > end)
            {
                return false;
            }
            static_cast<Loop*>(this)->runFor(10ms);
        }
        return true;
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

class SdEventLoop : public RunsUntil<SdEventLoop>
{
public:
    void attach(sdbus::IConnection& bus, ErrorHandler onError = {})
    {
        attached_.push_back(std::make_unique<tarnel::dbus::EventConnection>(
            event_.get(), bus, std::move(onError)));
    }

    // Runs `work` from a defer source, outside any D-Bus dispatch.
    void post(std::function<void()> work)
    {
        auto& posted = posted_.emplace_back();
        posted.work = std::move(work);
        sd_event_source* source = nullptr;
        sd_event_add_defer(
            event_.get(), &source,
            [](sd_event_source*, void* userdata) {
                static_cast<Posted*>(userdata)->work();
                return 0;
            },
            &posted);
        posted.source = tarnel::event::EventSource(source);
    }

    // Runs loop iterations until stop() or `timeout`.
    void runFor(std::chrono::milliseconds timeout)
    {
        stopped_ = false;
        auto end = std::chrono::steady_clock::now() + timeout;
        for (auto now = std::chrono::steady_clock::now();
             !stopped_ && now < end; now = std::chrono::steady_clock::now())
        {
            event_.run(std::chrono::duration_cast<std::chrono::microseconds>(
                end - now));
        }
    }

    void stop()
    {
        stopped_ = true;
    }

private:
    struct Posted
    {
        std::function<void()> work;
        tarnel::event::EventSource source;
    };

    tarnel::event::Event event_ = tarnel::event::Event::create();
    std::list<Posted> posted_;
    std::vector<std::unique_ptr<tarnel::dbus::EventConnection>> attached_;
    bool stopped_ = false;
};

} // namespace dbusutil_test
