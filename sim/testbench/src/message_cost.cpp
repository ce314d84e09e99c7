/*
 * Measures what one bus message costs a service process in minor page faults and CPU time.
 * minorFaults reads /proc/PID/stat and cpuNs the process's CPU clock; processCost needs both.
 * sendOneAtATime follows each signal with a Ping, so the service has handled it before the next is
 * sent, and costPerMessage divides the change over a run by the message count.
 */
#include "testbench/message_cost.hpp"

#include "tarnel/sdbus_handles.hpp"
#include "testbench/addressed_signals.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/testbench.hpp"

#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testbench
{

namespace
{

// minflt of /proc/PID/stat: the 10th field, the 8th after the command's
// closing parenthesis (the command may hold blanks and parentheses).
std::optional<std::uint64_t> minorFaults(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    if (end == std::string::npos)
    {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(end + 1));
    std::string skipped;
    // The first token after ')' is field 3; seven reads skip fields 3 to 9, leaving field 10 next.
    for (int field = 3; field < 10; ++field)
    {
        fields >> skipped;
    }
    std::uint64_t faults = 0;
    if (!(fields >> faults))
    {
        return std::nullopt;
    }
    return faults;
}

std::optional<std::uint64_t> cpuNs(pid_t pid)
{
    clockid_t clock{};
    timespec now{};
    // If either call fails, no time is reported.
    if (clock_getcpuclockid(pid, &clock) != 0 ||
        clock_gettime(clock, &now) != 0)
    {
        return std::nullopt;
    }
    constexpr std::uint64_t nsPerSecond = 1'000'000'000;
    // For example, 2 s and 500 ns give 2000000500.
    return static_cast<std::uint64_t>(now.tv_sec) * nsPerSecond +
           static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

std::optional<ProcessCost> processCost(pid_t pid)
{
    const auto faults = minorFaults(pid);
    const auto cpu = cpuNs(pid);
    if (!faults || !cpu)
    {
        return std::nullopt;
    }
    return ProcessCost{*faults, *cpu};
}

void sendOneAtATime(sd_bus* bus, const std::string& service, int count,
                    std::size_t bytes)
{
    const std::vector<char> payload(bytes, 'x');
    for (int i = 0; i < count; ++i)
    {
        sendAddressedSignal(bus, service, payload);
        // Answered after the signal: the bus daemon passes a client's
        // messages on in order, and the service reads them in order.
        tarnel::sd::Error error;
        BusClient::check(sd_bus_call_method(bus, service.c_str(), "/",
                                            "org.freedesktop.DBus.Peer", "Ping",
                                            &error, nullptr, ""),
                         error);
    }
}

std::optional<MessageCost> costPerMessage(sd_bus* bus, pid_t pid,
                                          const std::string& service, int count,
                                          std::size_t bytes)
{
    // Four messages go first, outside the measured run, so costs of the first messages stay out of
    // the average.
    constexpr int first = 4;
    try
    {
        sendOneAtATime(bus, service, first, bytes);
        const auto before = processCost(pid);
        sendOneAtATime(bus, service, count, bytes);
        const auto after = processCost(pid);
        // count of zero or less yields nothing instead of a division by zero.
        if (!before || !after || count <= 0)
        {
            return std::nullopt;
        }
        constexpr double nsPerUs = 1000.0;
        // Faults per message and microseconds per message: 2,000,000 ns over 100 messages gives 20
        // µs.
        return MessageCost{
            static_cast<double>(after->minorFaults - before->minorFaults) /
                count,
            static_cast<double>(after->cpuNs - before->cpuNs) / nsPerUs /
                count};
    }
    catch (const std::exception&)
    {
        // Any std::exception while sending makes the result empty.
        return std::nullopt;
    }
}

} // namespace testbench
