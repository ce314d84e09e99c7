/*
 * Maps names on the bus to the processes that own them by asking the bus daemon itself. ListNames
 * gives every name, GetConnectionUnixProcessID gives the pid behind each, and the names are
 * grouped by pid and sorted. A name whose pid cannot be had is left out rather than failing the
 * listing. queuedBytes reads the daemon's debug statistics for one connection and answers nullopt
 * when it gets none.
 */
#include "testbench/bus_connections.hpp"

#include "tarnel/sdbus_handles.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace testbench
{

namespace
{

constexpr const char* busService = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

// A method of the bus daemon with one text argument; its reply, or null.
tarnel::sd::MessagePtr askBus(BusClient& bus, const char* interface,
                              const char* member, const std::string& name)
{
    // The reply is wrapped before r is checked, so it is released on either path. A failed call
    // answers null and its error is dropped.
    sd_bus_message* raw = nullptr;
    tarnel::sd::Error error;
    const int r = sd_bus_call_method(bus.get(), busService, busPath, interface,
                                     member, &error, &raw, "s", name.c_str());
    tarnel::sd::MessagePtr reply(raw);
    return r < 0 ? nullptr : std::move(reply);
}

} // namespace

std::optional<pid_t> ownerPid(BusClient& bus, const std::string& name)
{
    // Asked through the bus's own interface. A name with no owner fails the call and gives
    // nullopt.
    auto reply = askBus(bus, busService, "GetConnectionUnixProcessID", name);
    std::uint32_t pid = 0;
    if (!reply || sd_bus_message_read(reply.get(), "u", &pid) < 0)
    {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

namespace
{

// The names ListNames gives that `wanted` takes, by their owner's pid.
template <typename Wanted>
std::map<pid_t, std::vector<std::string>> namesByProcess(BusClient& bus,
                                                         Wanted wanted)
{
    sd_bus_message* raw = nullptr;
    tarnel::sd::Error error;
    int r = sd_bus_call_method(bus.get(), busService, busPath, busService,
                               "ListNames", &error, &raw, "");
    tarnel::sd::MessagePtr reply(raw);
    BusClient::check(r, error);
    char** names = nullptr;
    // sd-bus hands over a NULL-terminated array of strings; the loop below frees each string,
    // wanted or not, and then the array.
    if (sd_bus_message_read_strv(reply.get(), &names) < 0)
    {
        throw BusError("ListNames", "unreadable reply");
    }
    std::map<pid_t, std::vector<std::string>> byProcess;
    for (char** name = names; name != nullptr && *name != nullptr; ++name)
    {
        if (wanted(std::string_view(*name)))
        {
            // A name released between ListNames and this query has no pid and is skipped.
            if (auto pid = ownerPid(bus, *name))
            {
                byProcess[*pid].emplace_back(*name);
            }
        }
        free(*name);
    }
    free(names);
    // Sorted so that each process's list compares equal whatever order the daemon listed the names
    // in.
    for (auto& [pid, held] : byProcess)
    {
        std::sort(held.begin(), held.end());
    }
    return byProcess;
}

} // namespace

std::map<pid_t, std::vector<std::string>> connectionsByProcess(BusClient& bus)
{
    // Unique connection names begin with ':' (such as ":1.42"); every well-known name does not.
    return namesByProcess(
        bus, [](std::string_view name) { return name.starts_with(':'); });
}

std::vector<std::string> connectionsOfProcess(pid_t pid)
{
    BusClient bus;
    auto byProcess = connectionsByProcess(bus);
    // operator[] yields an empty list for a pid that owns no connection.
    std::vector<std::string> found = std::move(byProcess[pid]);
    const char* self = nullptr;
    // This function's own client is a connection of the test's process too. It is dropped, so
    // asking about the test's own pid gives only its other connections.
    if (sd_bus_get_unique_name(bus.get(), &self) >= 0 && self != nullptr)
    {
        std::erase(found, std::string(self));
    }
    return found;
}

std::map<pid_t, std::vector<std::string>>
    wellKnownNamesByProcess(BusClient& bus)
{
    return namesByProcess(bus, [](std::string_view name) {
        // The daemon's own name is also excluded, so only names that other connections took
        // remain.
        return !name.starts_with(':') && name != busService;
    });
}

std::optional<std::uint64_t> queuedBytes(BusClient& bus,
                                         const std::string& name)
{
    auto reply = askBus(bus, "org.freedesktop.DBus.Debug.Stats",
                        "GetConnectionStats", name);
    // The reply is a dictionary a{sv}. A name with no owner, or a daemon that gives no such
    // statistics, yields nullopt.
    if (!reply || sd_bus_message_enter_container(reply.get(), 'a', "{sv}") <= 0)
    {
        return std::nullopt;
    }
    while (sd_bus_message_enter_container(reply.get(), 'e', "sv") > 0)
    {
        const char* key = nullptr;
        if (sd_bus_message_read(reply.get(), "s", &key) < 0)
        {
            return std::nullopt;
        }
        // Only OutgoingBytes is read, as a uint32 inside its variant. Every other entry has its
        // variant skipped and is then left.
        if (std::strcmp(key, "OutgoingBytes") == 0)
        {
            std::uint32_t bytes = 0;
            if (sd_bus_message_read(reply.get(), "v", "u", &bytes) < 0)
            {
                return std::nullopt;
            }
            return bytes;
        }
        if (sd_bus_message_skip(reply.get(), "v") < 0 ||
            sd_bus_message_exit_container(reply.get()) < 0)
        {
            return std::nullopt;
        }
    }
    // The dictionary held no OutgoingBytes entry.
    return std::nullopt;
}

} // namespace testbench
