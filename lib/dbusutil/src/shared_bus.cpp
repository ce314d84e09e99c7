#include "tarnel/dbus/shared_bus.hpp"

#include "tarnel/dbus/bus.hpp"
#include "tarnel/dbus/client_bus.hpp"

#include <unistd.h>

namespace tarnel::dbus
{

sdbus::IConnection& processBus()
{
    static std::unique_ptr<sdbus::IConnection> bus;
    static pid_t owner = 0;
    if (bus == nullptr || owner != getpid())
    {
        // In a forked child the parent's connection is left alone: it is
        // released, never closed from here.
        (void)bus.release();
        bus = systemBus();
        keepAsClientBus(*bus);
        owner = getpid();
    }
    return *bus;
}

std::shared_ptr<sdbus::IConnection> threadBus()
{
    thread_local std::weak_ptr<sdbus::IConnection> shared;
    thread_local pid_t owner = 0;
    if (owner == getpid())
    {
        if (auto bus = shared.lock())
        {
            return bus;
        }
    }
    std::shared_ptr<sdbus::IConnection> bus = clientBus();
    shared = bus;
    owner = getpid();
    return bus;
}

} // namespace tarnel::dbus
