// The JSON answer of select: {"data":[{column: value}, ...]}.
#pragma once

#include "tarnel/dbus/reply_limit.hpp"
#include "text_buffer.hpp"

#include <cstddef>
#include <sqlite3pp/sqlite3pp.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace dbhub
{

// The largest answer select builds (tarnel/dbus/reply_limit.hpp).
inline constexpr std::size_t maxReplyBytes = tarnel::dbus::maxReplyBytes;

// An answer that would be larger than the bound; the caller gets
// org.freedesktop.DBus.Error.LimitsExceeded.
class ReplyTooLarge : public std::length_error
{
public:
    using std::length_error::length_error;
};

// Reads every row of `query` (a step error throws
// mx::sqlite3pp::database_error) and prints it on standard output (texts
// and names with their control characters escaped). A row is an object of
// its non-NULL columns in name order (integers as 32-bit numbers, reals,
// texts; blobs are left out; of columns with the same name the last with a
// value), or null when none has a value. Columns are named
// by the requested texts by position; when the result has another number of
// columns than was requested (as "*" gives), every column is named by
// SQLite's own name. Text that is not valid UTF-8 throws InvalidArgument;
// an answer longer than `limit` bytes throws ReplyTooLarge.
//
// The answer is built in one buffer, row by row (the text nlohmann::json
// would write for the same rows); the printed lines go out in blocks, and
// those of the rows read before a step that fails, or a row the answer
// cannot take, go out before the error.
TextBuffer selectReply(mx::sqlite3pp::query& query,
                       const std::vector<std::string>& requested,
                       std::size_t limit = maxReplyBytes);

// The answer with no rows.
TextBuffer emptySelectReply();

} // namespace dbhub
