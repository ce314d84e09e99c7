// An SQLite database as a writer that died inside a transaction leaves it.
#pragma once

#include <string>

namespace testbench
{

// A child process opens the database at `path`, begins a transaction, runs
// `statements` in it with a page cache so small that the changed pages
// reach the database file, and is killed with SIGKILL before it commits.
// What stays is the hot journal "<path>-journal" beside a database file
// that holds uncommitted pages: the next connection that may write rolls
// them back. Returns the journal's path; throws std::runtime_error when the
// child failed before the kill or no journal stayed.
std::string leaveHotJournal(const std::string& path,
                            const std::string& statements);

} // namespace testbench
