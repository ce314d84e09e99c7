// Drives an sdbus-c++ connection from a Boost.Asio io_context.
//
//   boost::asio::io_context io;
//   auto bus = tarnel::dbus::systemBus();
//   tarnel::dbus::AsioConnection attached(io, *bus);
//   ... create objects and proxies on *bus ...
//   tarnel::dbus::run(io);
//
// The connection's socket is watched for the poll events sd-bus asks for,
// its timeout (method-call timeouts) is kept on a steady_timer, and incoming
// messages are dispatched on the io_context's thread by
// processPendingRequest(). Handlers may make synchronous calls.
//
// A synchronous call (or any sd-bus operation) made on the loop's thread
// can read messages off the socket into sd-bus's own queue, where no fd
// wake-up will ever announce them. After each batch of dispatched messages
// the adapter re-reads the poll data and dispatches again while something is
// queued. For calls made from other asio handlers (timers, sockets), run the
// loop with tarnel::dbus::run() instead of io_context::run(): it refreshes
// every attached connection after each handler. Code that must use
// io_context::run() calls refresh() after its synchronous calls.
//
// Lifetimes: destroy the AsioConnection before the connection and before
// the io_context. Create proxies with an explicit connection
// (sdbus::createProxy(*bus, ...)) so that they share this loop.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <sdbus-c++/IConnection.h>

namespace tarnel::dbus
{

class AsioConnection
{
public:
    // Called once when dispatching fails (the bus connection is lost); the
    // connection is no longer watched afterwards. The default prints the
    // error to standard error and stops the io_context. Either way run()
    // answers LoopEnd::busLost.
    using ErrorHandler = std::function<void(const std::exception&)>;

    AsioConnection(boost::asio::io_context& io, sdbus::IConnection& bus,
                   ErrorHandler onError = {});
    ~AsioConnection();
    AsioConnection(const AsioConnection&) = delete;
    AsioConnection& operator=(const AsioConnection&) = delete;

    // Re-reads the connection's poll data: re-arms the socket and timer
    // waits and schedules a dispatch when messages are already queued.
    // Needed only after synchronous calls made outside tarnel::dbus::run().
    void refresh();

    class State;

private:
    std::shared_ptr<State> state_;
};

// How run() ended.
enum class LoopEnd
{
    // The io_context was stopped, or ran out of work.
    stopped,
    // A connection attached to the io_context was lost (before or during
    // the run). A daemon exits with a failure status then, so that its
    // supervisor starts it again.
    busLost,
};

// io_context::run() that refreshes every attached connection after each
// handler.
//
//   if (tarnel::dbus::run(io) == tarnel::dbus::LoopEnd::busLost)
//   {
//       return 1;
//   }
LoopEnd run(boost::asio::io_context& io);

// The same, returning after `duration` (or when the io_context is stopped).
std::size_t runFor(boost::asio::io_context& io,
                   std::chrono::steady_clock::duration duration);

} // namespace tarnel::dbus
