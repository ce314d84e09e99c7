// Another process with a connection of its own to an SQLite file.
#pragma once

#include "tarnel/unique_fd.hpp"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace testbench
{

// Starts the program sqlite-holder on the database at `path`: a process
// apart (not a fork of the test, whose SQLite state it would share) that
// runs the statements the test sends, one at a time, on its connection and
// answers their codes. A test holds the file's locks with it as another
// user of the file does: a reader keeping "BEGIN; SELECT ..." open, a
// writer's "BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"; or it writes at a rate of
// its own while the test goes on (runEvery()). It waits for no lock (one it
// cannot take is answered SQLITE_BUSY at once) unless the test sets a busy
// timeout ("PRAGMA busy_timeout=..."). The process ends with this object
// (its connection closes, its locks go), or with the test.
class SqliteHolder
{
public:
    // Throws std::runtime_error when the program cannot start or cannot
    // open the file.
    explicit SqliteHolder(const std::string& path);
    ~SqliteHolder();
    SqliteHolder(const SqliteHolder&) = delete;
    SqliteHolder& operator=(const SqliteHolder&) = delete;

    // Runs `sql` (one line: no line end inside) with sqlite3_exec and
    // answers its code; throws std::runtime_error when the process is gone.
    int run(const std::string& sql);

    // Runs `sql` at once and answers its code, as run() does; then the
    // process runs it again every `interval` while the test goes on, until
    // stopRunning() or the next run().
    int runEvery(std::chrono::milliseconds interval, const std::string& sql);

    // Ends runEvery()'s runs (one under way completes first) and answers
    // the code of the first that failed, the first run included, 0 when
    // none did.
    int stopRunning();

    pid_t pid() const
    {
        return pid_;
    }

private:
    // Closes its input (the holder ends, its locks go) and reaps it.
    void end();

    pid_t pid_ = -1;
    tarnel::UniqueFd toHolder_;
    tarnel::UniqueFd fromHolder_;
};

} // namespace testbench
