// shellsessd: the login sessions of the BMC (from /run/utmp) on D-Bus, and
// a method that ends one.
#include "session_table.hpp"
#include "sessions_object.hpp"
#include "tarnel/dbus/asio_connection.hpp"
#include "tarnel/dbus/bus.hpp"
#include "tarnel/log.h"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"
#include "utmp_watch.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try
    {
        boost::asio::io_context io;
        auto bus = tarnel::dbus::systemBus();
        shellsess::SessionTable table(tarnel::rootPath("/run/utmp"));
        table.scan();
        if (!tarnel::dbus::requestName(*bus, shellsess::busName))
        {
            return 1;
        }
        bus->addObjectManager("/", sdbus::floating_slot);
        tarnel::dbus::AsioConnection attached(io, *bus);
        shellsess::SessionsObject sessions(*bus, table);

        // The watcher touches nothing of the loop's: it posts each change.
        std::thread(
            shellsess::watchFile, table.path(),
            [&io, &sessions] {
                boost::asio::post(io, [&sessions] { sessions.rescan(); });
            },
            IN_MODIFY)
            .detach();
        if (tarnel::dbus::run(io) == tarnel::dbus::LoopEnd::busLost)
        {
            // The watcher thread still holds the loop: leave without
            // running the destructors under it.
            std::fflush(nullptr);
            _exit(1);
        }
    }
    catch (const std::exception& e)
    {
        TARNEL_LOG("shellsessd: %s\n", e.what());
        tarnel_print_text(stderr, "shellsessd: %s\n", e.what());
        return 1;
    }
    return 0;
}
