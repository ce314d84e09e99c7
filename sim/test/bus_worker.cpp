// A process of the simulated BMC's bus walk that holds the libraries' kept
// connections and uses them as their programs do: until it is stopped, it
// calls the IPMI host through libtarnel's own connection, reports an event
// to the event log through libtarnelplus (the thread's default connection)
// and reads the host state through lib/dbusutil's process connection (the
// one of libsnmpcore). After each round it prints "ok N" when every call
// answered, else "failed N:" and the calls that did not.
#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/shared_bus.hpp"
#include "tarnel/ipmi.h"
#include "tarnelplus/event_report.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace
{

bool callIpmi()
{
    // Get Device ID.
    std::uint8_t cc = 0xff;
    std::uint8_t response[64] = {};
    int length = sizeof(response);
    return ipmi_cmd_call(0x06, 0x01, nullptr, 0, &cc, response, &length) == 0 &&
           cc == 0;
}

bool report(unsigned long round)
{
    return selAndIdlReport("logtype_s=%s", "sel", "type_s=%s",
                           "Slot / Connector", "name_s=%s", "BusWalk",
                           "sensortype=%d", 33, "offset=%d", 11, "errlvl_s=%s",
                           "Warning", "assert=%d", static_cast<int>(round % 2),
                           nullptr) == 1;
}

bool readHostState()
{
    try
    {
        const auto reply = tarnel::dbus::tryGetProperty(
            tarnel::dbus::processBus(), "xyz.openbmc_project.State.Host",
            "/xyz/openbmc_project/state/host0",
            "xyz.openbmc_project.State.Host", "CurrentHostState");
        return !reply.error;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

int main()
{
    for (unsigned long round = 1;; ++round)
    {
        std::string failed;
        failed += callIpmi() ? "" : " ipmi";
        failed += report(round) ? "" : " report";
        failed += readHostState() ? "" : " property";
        if (failed.empty())
        {
            std::printf("ok %lu\n", round);
        }
        else
        {
            std::printf("failed %lu:%s\n", round, failed.c_str());
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
