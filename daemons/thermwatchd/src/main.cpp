// thermwatchd: the CPU over-temperature guard. Powers the host off when a
// CPU's temperature passes its non-recoverable threshold; stops on SIGINT
// or SIGTERM with the number of timer errors (at most 255) as its exit
// status, and with status 1 when the bus connection is lost.
#include "exit_status.hpp"
#include "manager.hpp"
#include "tarnel/dbus/asio_connection.hpp"
#include "tarnel/dbus/bus.hpp"
#include "tarnel/log.h"
#include "tarnel/log_text.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <exception>
#include <sdbus-c++/sdbus-c++.h>

int main()
{
    // A line reaches the journal when it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        boost::asio::io_context io;
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait(
            [&io](const boost::system::error_code&, int) { io.stop(); });

        auto bus = tarnel::dbus::systemBus();
        bus->addObjectManager("/", sdbus::floating_slot);
        if (!tarnel::dbus::requestName(*bus, tarnel::busName))
        {
            TARNEL_LOG("thermwatchd: cannot own %s\n", tarnel::busName);
            return 1;
        }
        tarnel::dbus::AsioConnection attached(io, *bus);

        tarnel::Manager manager(io, *bus);
        manager.init();
        manager.startTimer();
        const auto end = tarnel::dbus::run(io);

        tarnel_print_text(stdout, "Fatal errors count: %u\n",
                          manager.fatalCount());
        // Stopped by SIGINT or SIGTERM: the count, at most 255, is the
        // status. A lost bus is a failure whatever the count.
        if (end == tarnel::dbus::LoopEnd::busLost)
        {
            return 1;
        }
        return tarnel::stopExitStatus(manager.fatalCount());
    }
    catch (const std::exception& e)
    {
        TARNEL_LOG("thermwatchd: %s\n", e.what());
        tarnel_print_text(stderr, "thermwatchd: %s\n", e.what());
        return 1;
    }
}
