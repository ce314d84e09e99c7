#include "backup_file.hpp"

#include "database_copy.hpp"
#include "log.hpp"
#include "sql_text.hpp"

#include <cstring>
#include <sys/stat.h>
#include <tarnel/file_replacement.hpp>

namespace dbhub
{

namespace
{

using mx::sqlite3pp::database;

constexpr int openFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;

// Copies `source` into the new file at `path`, which nobody else knows
// yet: no journal and no syncs of SQLite's own (the replacement syncs the
// file before it is put in place).
int copyIntoNewFile(database& source, const std::string& path,
                    std::chrono::milliseconds waitLimit)
{
    database copy;
    int rc = copy.connect(path.c_str(), openFlags);
    if (rc == SQLITE_OK)
    {
        rc = copy.execute("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF");
    }
    if (rc == SQLITE_OK)
    {
        rc = copyDatabase(source, copy, waitLimit);
    }
    return rc;
}

// SQLite's answer for a file that is no sound database.
bool damaged(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Takes the database file at `path` (when there is one) from every other
// process, as a writer of SQLite's takes it, in `held`: out of WAL mode
// (which no other connection may keep open), then under an exclusive
// lock, until `held` goes. A file that is no sound database is left
// unheld. Answers SQLITE_OK, or SQLite's code when the file must stay as
// it is.
int takeOver(const std::string& path, std::chrono::milliseconds waitLimit,
             database& held)
{
    struct stat st
    {};
    if (stat(path.c_str(), &st) != 0)
    {
        return SQLITE_OK; // nothing there yet
    }
    int rc = held.connect(path.c_str(), openFlags);
    if (rc == SQLITE_OK)
    {
        rc = retryWhileHeld(
            [&held] {
                const int left = held.execute("PRAGMA journal_mode=DELETE");
                return left == SQLITE_OK ? held.execute("BEGIN EXCLUSIVE")
                                         : left;
            },
            waitLimit);
    }
    // A file that is no sound database is replaced as it stands; the look
    // at it played back a journal left beside it, and the close folds in
    // its WAL file, so neither reaches the copy.
    if (damaged(rc))
    {
        held.disconnect();
        return SQLITE_OK;
    }
    return rc;
}

} // namespace

int backUpInto(database& source, const std::string& path,
               std::chrono::milliseconds waitLimit)
{
    tarnel::FileReplacement replacement(path);
    if (!replacement.outcome())
    {
        throw InvalidArgument("cannot open the backup file " + path + ": " +
                              std::strerror(replacement.outcome().error));
    }
    int rc = copyIntoNewFile(source, replacement.temporaryPath(), waitLimit);
    if (rc != SQLITE_DONE)
    {
        return rc;
    }
    // Held until the new file is in place; the old one then goes with it.
    database old;
    rc = takeOver(path, waitLimit, old);
    if (rc != SQLITE_OK)
    {
        return rc;
    }
    const auto outcome = replacement.commit();
    if (!outcome)
    {
        DBHUB_LOG("replace %s failed: %s\n", path.c_str(),
                  std::strerror(outcome.error));
        return SQLITE_IOERR;
    }
    return SQLITE_DONE;
}

} // namespace dbhub
