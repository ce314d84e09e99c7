// nicswitchd: the NC-SI failover supervisor. Mirrors the NC-SI driver's
// control files as the properties of xyz.openbmc_project.failover.status
// and keeps the stored failover setting applied to the driver.
#include "decimal.hpp"
#include "failover_config.hpp"
#include "failover_object.hpp"
#include "ncsi_driver.hpp"
#include "supervisor.hpp"
#include "tarnel/dbus/asio_connection.hpp"
#include "tarnel/dbus/bus.hpp"
#include "tarnel/env_period.h"
#include "tarnel/log.h"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sdbus-c++/sdbus-c++.h>

namespace
{

// A period in milliseconds from the environment (tests and the simulator
// shorten them), or `fallback`.
std::chrono::milliseconds periodFromEnv(const char* name,
                                        std::chrono::milliseconds fallback)
{
    return std::chrono::milliseconds(tarnel_env_period_ms(
        name, 1, 0x7fffffff, static_cast<std::uint64_t>(fallback.count())));
}

} // namespace

int main()
{
    using namespace nicswitchd;
    try
    {
        boost::asio::io_context io;
        auto bus = tarnel::dbus::systemBus();
        if (!tarnel::dbus::requestName(*bus, busName))
        {
            TARNEL_LOG("nicswitchd: cannot own %s\n", busName);
            return 1;
        }
        bus->addObjectManager("/", sdbus::floating_slot);
        tarnel::dbus::AsioConnection attached(io, *bus);

        Periods periods;
        periods.check =
            periodFromEnv("TARNEL_NICSWITCHD_CHECK_MS", periods.check);
        periods.poll = periodFromEnv("TARNEL_NICSWITCHD_POLL_MS", periods.poll);
        Supervisor supervisor(io, *bus,
                              NcsiDriver(tarnel::rootPath(driverDirectory)),
                              tarnel::rootPath(configPath), periods);
        supervisor.start();
        if (tarnel::dbus::run(io) == tarnel::dbus::LoopEnd::busLost)
        {
            TARNEL_LOG("nicswitchd: the bus connection was lost\n");
            return 1;
        }
    }
    catch (const std::exception& e)
    {
        TARNEL_LOG("nicswitchd: %s\n", e.what());
        tarnel_print_text(stderr, "nicswitchd: %s\n", e.what());
        return 1;
    }
    return 0;
}
