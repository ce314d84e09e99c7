#include "tarnel/dbus/asio_connection.hpp"

#include "tarnel/log_text.h"
#include "tarnel/sd_backlog.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <poll.h>
#include <sdbus-c++/Error.h>
#include <vector>

namespace tarnel::dbus
{

namespace
{

constexpr uint64_t noTimeout = std::numeric_limits<uint64_t>::max();

// Messages dispatched in one go before other handlers get their turn.
constexpr int dispatchBatch = 64;

// The connections attached to one io_context, refreshed by run().
class Attached : public boost::asio::execution_context::service
{
public:
    using key_type = Attached; // NOLINT(readability-identifier-naming): asio's
    static inline boost::asio::execution_context::id id;

    explicit Attached(boost::asio::execution_context& context) :
        boost::asio::execution_context::service(context)
    {}

    void add(const std::shared_ptr<AsioConnection::State>& state)
    {
        states_.push_back(state);
    }

    // A connection attached to this io_context was lost.
    void lost()
    {
        lost_ = true;
    }
    bool anyLost() const
    {
        return lost_;
    }

    // Refreshes every connection still attached.
    void refreshAll();

private:
    void shutdown() override
    {
        states_.clear();
    }

    std::vector<std::weak_ptr<AsioConnection::State>> states_;
    bool lost_ = false;
};

} // namespace

class AsioConnection::State : public std::enable_shared_from_this<State>
{
public:
    State(boost::asio::io_context& io, sdbus::IConnection& bus,
          ErrorHandler onError) :
        io_(io),
        bus_(bus), onError_(std::move(onError)),
        socket_(io, bus.getEventLoopPollData().fd), timer_(io)
    {}

    ~State()
    {
        close();
    }

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void close()
    {
        if (closed_)
        {
            return;
        }
        closed_ = true;
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        // The socket belongs to sd-bus.
        socket_.release();
        timer_.cancel();
    }

    void refresh()
    {
        if (closed_)
        {
            return;
        }
        sdbus::IConnection::PollData poll{};
        try
        {
            poll = bus_.getEventLoopPollData();
        }
        catch (const std::exception& e)
        {
            fail(e);
            return;
        }
        if (!reading_)
        {
            waitFor(boost::asio::posix::stream_descriptor::wait_read, reading_);
        }
        if ((poll.events & POLLOUT) != 0 && !writing_)
        {
            waitFor(boost::asio::posix::stream_descriptor::wait_write,
                    writing_);
        }
        if (poll.timeout_usec == 0)
        {
            // Messages are already queued inside sd-bus.
            postDispatch();
            return;
        }
        armTimer(poll.timeout_usec);
    }

private:
    void waitFor(boost::asio::posix::stream_descriptor::wait_type type,
                 bool& waiting)
    {
        waiting = true;
        socket_.async_wait(type, [self = shared_from_this(),
                                  &waiting](boost::system::error_code ec) {
            waiting = false;
            if (!ec)
            {
                self->dispatch();
            }
        });
    }

    void armTimer(uint64_t deadlineUsec)
    {
        if (deadlineUsec == timerDeadline_)
        {
            return;
        }
        timerDeadline_ = deadlineUsec;
        if (deadlineUsec == noTimeout)
        {
            timer_.cancel();
            return;
        }
        // sd-bus deadlines are CLOCK_MONOTONIC, as is steady_clock.
        timer_.expires_at(std::chrono::steady_clock::time_point(
            std::chrono::microseconds(deadlineUsec)));
        timer_.async_wait(
            [self = shared_from_this()](boost::system::error_code ec) {
                if (!ec)
                {
                    self->timerDeadline_ = noTimeout;
                    self->dispatch();
                }
            });
    }

    void postDispatch()
    {
        if (dispatchPosted_)
        {
            return;
        }
        dispatchPosted_ = true;
        boost::asio::post(io_, [self = shared_from_this()] {
            self->dispatchPosted_ = false;
            self->dispatch();
        });
    }

    void dispatch()
    {
        if (closed_)
        {
            return;
        }
        try
        {
            for (int i = 0; i < dispatchBatch && !closed_; ++i)
            {
                if (!bus_.processPendingRequest() || closed_)
                {
                    break;
                }
                // Messages left queued were read at once by a synchronous
                // call made on this connection (from a handler or a timer),
                // up to the bus daemon's limit; at the batch's end the
                // process's memory is judged, and glibc's allocator would
                // otherwise keep the heap pages the batch held. Messages
                // read one at a time from the socket, a busy service's
                // ordinary traffic, leave nothing queued and cost this look.
                batch_.afterMessage(bus_.getEventLoopPollData().timeout_usec ==
                                    0);
            }
        }
        catch (const sdbus::Error& e)
        {
            fail(e);
            return;
        }
        // A full batch leaves the rest queued: refresh() sees a zero
        // timeout or a readable socket and comes back after other handlers.
        refresh();
    }

    void fail(const std::exception& e)
    {
        close();
        boost::asio::use_service<Attached>(io_).lost();
        if (onError_)
        {
            onError_(e);
            return;
        }
        tarnel_print_text(stderr, "AsioConnection: D-Bus dispatch failed: %s\n",
                          e.what());
        io_.stop();
    }

    boost::asio::io_context& io_;
    sdbus::IConnection& bus_;
    ErrorHandler onError_;
    boost::asio::posix::stream_descriptor socket_;
    boost::asio::steady_timer timer_;
    uint64_t timerDeadline_ = noTimeout;
    bool reading_ = false;
    bool writing_ = false;
    bool dispatchPosted_ = false;
    // sd-bus's read queue as the loop works it off.
    tarnel::sd::ReadBatchWatch batch_;
    bool closed_ = false;
};

void Attached::refreshAll()
{
    std::erase_if(states_, [](const auto& weak) { return weak.expired(); });
    // refresh() may run handlers that attach or detach connections.
    auto states = states_;
    for (const auto& weak : states)
    {
        if (auto state = weak.lock())
        {
            state->refresh();
        }
    }
}

AsioConnection::AsioConnection(boost::asio::io_context& io,
                               sdbus::IConnection& bus, ErrorHandler onError) :
    state_(std::make_shared<State>(io, bus, std::move(onError)))
{
    boost::asio::use_service<Attached>(io).add(state_);
    state_->refresh();
}

AsioConnection::~AsioConnection()
{
    state_->close();
}

void AsioConnection::refresh()
{
    state_->refresh();
}

LoopEnd run(boost::asio::io_context& io)
{
    auto& attached = boost::asio::use_service<Attached>(io);
    // Sync calls made before the loop started may have queued messages.
    attached.refreshAll();
    while (io.run_one() != 0)
    {
        attached.refreshAll();
    }
    return attached.anyLost() ? LoopEnd::busLost : LoopEnd::stopped;
}

std::size_t runFor(boost::asio::io_context& io,
                   std::chrono::steady_clock::duration duration)
{
    auto& attached = boost::asio::use_service<Attached>(io);
    auto until = std::chrono::steady_clock::now() + duration;
    attached.refreshAll();
    std::size_t count = 0;
    while (io.run_one_until(until) != 0)
    {
        ++count;
        attached.refreshAll();
    }
    return count;
}

} // namespace tarnel::dbus
