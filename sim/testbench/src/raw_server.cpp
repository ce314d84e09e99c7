/*
 * Serves a system-bus connection on its own thread. The constructor connects, runs setup, requests
 * the name and makes an eventfd, throwing with the step that failed; only then does it start the
 * thread. serve dispatches until idle, then polls the bus and the eventfd; the destructor writes
 * the eventfd and joins.
 */
#include "testbench/raw_server.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace testbench
{

namespace
{

// Milliseconds until the connection's next timeout for poll() (-1: none).
int pollTimeout(sd_bus* bus)
{
    uint64_t until = 0;
    // No pending timeout, or an error, gives -1, which makes poll wait without limit.
    if (sd_bus_get_timeout(bus, &until) <= 0 || until == UINT64_MAX)
    {
        return -1;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t nowUsec = static_cast<uint64_t>(now.tv_sec) * 1000000 +
                       static_cast<uint64_t>(now.tv_nsec) / 1000;
    if (until <= nowUsec)
    {
        return 0;
    }
    // Rounded up, so 1500 µs left gives 2 ms and poll does not wake early and spin.
    return static_cast<int>((until - nowUsec + 999) / 1000);
}

} // namespace

RawServer::RawServer(const std::string& service,
                     const std::function<int(sd_bus*)>& setup)
{
    sd_bus* raw = nullptr;
    int r = sd_bus_open_system(&raw);
    bus_.reset(raw);
    const char* step = "connect";
    if (r >= 0)
    {
        step = "set up";
        r = setup(bus_.get());
    }
    if (r >= 0)
    {
        step = "request the name";
        r = sd_bus_request_name(bus_.get(), service.c_str(), 0);
    }
    if (r >= 0)
    {
        step = "make the stop event";
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        // Negated errno, like sd-bus results, so strerror(-r) names the cause.
        r = stopFd_ < 0 ? -errno : 0;
    }
    if (r < 0)
    {
        throw std::runtime_error("cannot serve " + service + ": " + step +
                                 " failed: " + std::strerror(-r));
    }
    // Started last: a throw before this leaves no thread, and no destructor runs after a throwing
    // constructor.
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer()
{
    uint64_t one = 1;
    // Writing 1 makes the eventfd readable, waking the poll in serve.
    [[maybe_unused]] ssize_t written = write(stopFd_, &one, sizeof(one));
    thread_.join();
    close(stopFd_);
}

void RawServer::serve()
{
    while (true)
    {
        int r = sd_bus_process(bus_.get(), nullptr);
        if (r < 0)
        {
            return; // the connection is gone
        }
        // A message was handled; more may be queued, so processing goes on before polling.
        if (r > 0)
        {
            continue;
        }
        pollfd fds[2] = {
            {sd_bus_get_fd(bus_.get()),
             static_cast<short>(sd_bus_get_events(bus_.get())), 0},
            {stopFd_, POLLIN, 0},
        };
        // An interrupted poll just goes round again.
        if (poll(fds, 2, pollTimeout(bus_.get())) < 0 && errno != EINTR)
        {
            return;
        }
        if (fds[1].revents & POLLIN)
        {
            return;
        }
    }
}

} // namespace testbench
