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
    // could not follow what the file took: the file's image, read under
    // one read transaction, in place of the mirror's database
    // (database_copy.hpp), whatever page size either has. Another
    // process's lock on the file is waited for at most `waitLimit` in all
    // (`untilFree`: as long as it is held; 0: tried once). The mirror's
    // connection keeps its temporary tables and settings, and both
    // connections keep their defer_foreign_keys as the file had it. A load
    // that did not complete is logged and answers false; the mirror then
    // holds what it held before. The memory of the database loaded before
    // goes back to the system.
    bool loadMirror(std::chrono::milliseconds waitLimit);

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
    // Reads the file's image, waiting for another process's lock no longer
    // than `waitLimit` in all.
    int readFileImage(std::chrono::milliseconds waitLimit,
                      DatabaseImage& image);

    std::chrono::milliseconds busyTimeout_{busyTimeoutMs};
};

// The fixed path of the persistent database.
std::string persistentPath();

// Opens `path` (read-write, created when missing, for this thread only)
// guarded as every connection of the service is (sql_guard.hpp); throws
// mx::sqlite3pp::database_error when it cannot.
mx::sqlite3pp::database openGuarded(const std::string& path);

} // namespace dbhub
