// The JSON answer of select: {"data":[{column: value}, ...]}.
#pragma once

#include <sqlite3pp/sqlite3pp.hpp>
#include <string>
#include <vector>

namespace dbhub
{

// Reads every row of `query` (a step error throws
// mx::sqlite3pp::database_error) and prints it on standard output. A row is
// an object of its non-NULL columns (integers as 32-bit numbers, reals,
// texts; blobs are left out), or null when none has a value. Columns are
// named by the requested texts by position; when the result has another
// number of columns than was requested (as "*" gives), every column is named
// by SQLite's own name. Text that is not valid UTF-8 throws
// nlohmann::json::type_error.
std::string selectReply(mx::sqlite3pp::query& query,
                        const std::vector<std::string>& requested);

// The answer with no rows.
std::string emptySelectReply();

} // namespace dbhub
