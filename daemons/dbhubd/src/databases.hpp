// The service's three connections: the persistent file, its in-memory
// mirror that answers reads, and the volatile in-memory database.
#pragma once

#include "database_copy.hpp"

#include <chrono>
#include <sqlite3pp/sqlite3pp.hpp>
#include <string>

namespace dbhub
{

// Database keywords of the db_operate methods.
inline constexpr const char* volatileKeyword = "memery";
inline constexpr const char* permanentKeyword = "permanent";

// A statement waits this long for another process's lock.
inline constexpr int busyTimeoutMs = 3000;

class Databases
{
public:
    // Opens /var/lib/datacenter.db and the two in-memory databases, each
    // guarded against SQL that reaches other files (sql_guard.hpp); throws
    // mx::sqlite3pp::database_error when one cannot be opened.
    Databases();

    // Creates the hardware-information tables in the file (existing rows
    // stay), printing each statement and its code.
    void createHardwareTables();

    // Loads the file into the mirror, at start and whenever the mirror
    // could not follow what the file took: the file's database, copied
    // under one read transaction into a fresh in-memory connection, which
    // takes the mirror's place only once everything succeeded, whatever
    // page size the file has, in WAL mode too. Another process's lock on
    // the file is waited for at most `waitLimit` in all (`untilFree`: as
    // long as it is held; 0: tried once). The new connection takes over
    // what callers gave the mirror's (connection_state.hpp): its temporary
    // database and settings; both connections keep their
    // defer_foreign_keys as the file had it. A load that did not complete
    // (a lock held, a page of the file that could not be read, no memory)
    // is logged and answers false, and the mirror stays as it was; the
    // load is then still due (mirrorLoadDue()). The memory of the
    // connection replaced goes back to the system; statements prepared on
    // it must be finished first.
    bool loadMirror(std::chrono::milliseconds waitLimit);

    // True from the start until a load succeeds, and from when the mirror
    // fell behind the file (mirrorFellBehind()) until the next one does.
    bool mirrorLoadDue() const
    {
        return loadDue_;
    }
    void mirrorFellBehind()
    {
        loadDue_ = true;
    }

    // Sets the mirror's defer_foreign_keys to the file's. SQLite switches
    // it off at the end of every transaction: the mirror's own ones (a
    // savepoint around a write, a load) leave it off where the file keeps
    // it on.
    void mirrorDefersKeysAsFile();

    // How long a statement on the file waits for another process's lock
    // (`busyTimeoutMs`; tests shorten it).
    std::chrono::milliseconds busyTimeout() const
    {
        return busyTimeout_;
    }
    void setBusyTimeout(std::chrono::milliseconds timeout);

    mx::sqlite3pp::database file;
    mx::sqlite3pp::database volatileDb;
    mx::sqlite3pp::database mirror;

private:
    // Copies the file into `destination` (database_copy.hpp), waiting for
    // another process's lock no longer than `waitLimit` in all.
    int copyFile(std::chrono::milliseconds waitLimit,
                 mx::sqlite3pp::database& destination);

    std::chrono::milliseconds busyTimeout_{busyTimeoutMs};
    bool loadDue_ = true;
};

// The fixed path of the persistent database.
std::string persistentPath();

// Opens `path` (read-write, created when missing, for this thread only)
// guarded as every connection of the service is (sql_guard.hpp); throws
// mx::sqlite3pp::database_error when it cannot.
mx::sqlite3pp::database openGuarded(const std::string& path);

} // namespace dbhub
