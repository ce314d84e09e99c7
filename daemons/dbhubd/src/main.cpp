// dbhubd: the central database service.
//
// Serves SQL on a volatile in-memory database ("memery") and on the
// persistent /var/lib/datacenter.db, mirrored in memory ("permanent"), over
// xyz.openbmc_project.data_center.db_operate. The arguments "print_on" and
// "print_off" are accepted and change nothing.
#include "database_copy.hpp"
#include "databases.hpp"
#include "db_operate.hpp"
#include "dbus_object.hpp"
#include "log.hpp"
#include "memory_release.hpp"

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <optional>
#include <sdbus-c++/Error.h>
#include <tarnel/dbus/asio_connection.hpp>
#include <tarnel/dbus/bus.hpp>
#include <tarnel/log_text.h>

int main(int, char**)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    dbhub::keepLargeBuffersInTheHeap();

    std::optional<dbhub::Databases> dbs;
    try
    {
        dbs.emplace();
    }
    catch (const std::exception& e)
    {
        DBHUB_LOG("open %s failed: %s\n", dbhub::persistentPath().c_str(),
                  e.what());
        tarnel_print_text(stderr, "dbhubd: %s\n", e.what());
        return 1;
    }
    dbs->createHardwareTables();
    // A file that cannot be loaded (not a database, damaged, a read that
    // failed) leaves the mirror empty, the load due again after the next
    // "permanent" statement; "memery" serves as always and "permanent"
    // calls answer with their failures. Another process's lock on the file
    // is waited out.
    dbs->loadMirror(dbhub::untilFree);

    try
    {
        boost::asio::io_context io;
        auto bus = tarnel::dbus::systemBus();
        if (!tarnel::dbus::requestName(*bus, dbhub::busName))
        {
            return 1;
        }
        bus->addObjectManager("/", sdbus::floating_slot);
        tarnel::dbus::AsioConnection attached(io, *bus);
        dbhub::DbOperate operate(*dbs);
        dbhub::MemoryRelease release(io, std::chrono::milliseconds(500));
        auto object = dbhub::exportDbOperate(
            *bus, operate,
            [&release](std::size_t bytes) { release.answered(bytes); });
        tarnel::dbus::run(io);
    }
    catch (const sdbus::Error& e)
    {
        DBHUB_LOG("bus failed: %s\n", e.what());
        tarnel_print_text(stderr, "dbhubd: %s\n", e.what());
        return 1;
    }
    return 1;
}
