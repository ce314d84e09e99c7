#include "default_bus.hpp"

#include <unistd.h>

namespace phosphor::software::updater
{

std::shared_ptr<sdbus::IConnection> defaultBus()
{
    // A forked child must never talk through its parent's socket, so the
    // shared connection is kept per process as well as per thread.
    thread_local std::weak_ptr<sdbus::IConnection> shared;
    thread_local pid_t owner = 0;

    if (owner == getpid())
    {
        if (auto bus = shared.lock())
        {
            return bus;
        }
    }
    std::shared_ptr<sdbus::IConnection> bus =
        sdbus::createSystemBusConnection();
    shared = bus;
    owner = getpid();
    return bus;
}

} // namespace phosphor::software::updater
