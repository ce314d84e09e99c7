#include "tarnel/dbus/client_bus.hpp"

#include "tarnel/dbus/bus.hpp"
#include "tarnel/memory.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace tarnel::dbus
{

namespace
{

// sd-bus keeps at most this many read messages per connection (its
// BUS_RQUEUE_MAX); a few more steps finish writes. A bound for the drop
// loop, never reached: no handler on a client bus reads anything new.
constexpr std::uint64_t maxSteps = 384 * 1024 + 64;

// Set when the list of client buses is destroyed (the process ends, or a
// library that holds this code is unloaded): a connection released after
// that finds nothing to take itself out of. Constant-initialised, so it is
// there before and after every other object.
constinit std::atomic<bool> listGone{false};

// The client buses alive.
class ClientBuses
{
public:
    ClientBuses() = default;
    ClientBuses(const ClientBuses&) = delete;
    ClientBuses& operator=(const ClientBuses&) = delete;
    ~ClientBuses()
    {
        listGone = true;
    }

    void add(const sdbus::IConnection* bus)
    {
        std::lock_guard hold(lock_);
        buses_.insert(bus);
    }
    void remove(const sdbus::IConnection* bus)
    {
        std::lock_guard hold(lock_);
        buses_.erase(bus);
    }
    bool has(const sdbus::IConnection* bus)
    {
        std::lock_guard hold(lock_);
        return buses_.contains(bus);
    }

private:
    std::mutex lock_;
    std::unordered_set<const sdbus::IConnection*> buses_;
};

// nullptr once the list is destroyed. An object, not a block never freed:
// a library unloaded with dlclose() would otherwise leave it behind.
ClientBuses* clientBuses()
{
    static ClientBuses buses;
    return listGone ? nullptr : &buses;
}

// sd-bus answers a timeout of 0 while messages are queued (on a connection
// that has no asynchronous call waiting, and is not closing).
bool hasQueued(const sdbus::IConnection& bus)
{
    return bus.getEventLoopPollData().timeout_usec == 0;
}

} // namespace

std::shared_ptr<sdbus::IConnection> clientBus()
{
    std::unique_ptr<sdbus::IConnection> bus = systemBus();
    if (auto* buses = clientBuses())
    {
        buses->add(bus.get());
    }
    return {bus.release(), [](sdbus::IConnection* gone) {
                if (auto* buses = clientBuses())
                {
                    buses->remove(gone);
                }
                delete gone; // NOLINT(cppcoreguidelines-owning-memory)
            }};
}

void keepAsClientBus(sdbus::IConnection& bus)
{
    if (auto* buses = clientBuses())
    {
        buses->add(&bus);
    }
}

void dropUnread(sdbus::IConnection& bus) noexcept
{
    bool dropped = false;
    try
    {
        for (std::uint64_t step = 0; step < maxSteps && hasQueued(bus); ++step)
        {
            if (!bus.processPendingRequest())
            {
                break;
            }
            dropped = true;
        }
    }
    catch (const std::exception&)
    {
        // A lost connection: the next call finds it so.
    }
    if (dropped)
    {
        // What the messages held stays with the process otherwise.
        releaseFreedMemory();
    }
}

void dropUnreadOfClientBus(sdbus::IConnection& bus) noexcept
{
    try
    {
        auto* buses = clientBuses();
        if (buses != nullptr && buses->has(&bus))
        {
            dropUnread(bus);
        }
    }
    catch (const std::exception&)
    {
        // The list could not be locked: the next call drops them.
    }
}

} // namespace tarnel::dbus
