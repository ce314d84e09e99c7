/*
 * Runs SQLite calls for the database layer. attempt reruns a caller's step under a RetryPolicy,
 * bindValues puts SqlValue variants on a prepared statement's numbered parameters, and
 * echoStatement renders the same SQL and values as text. bindValues and echoStatement walk the
 * values in the same order, so the n-th value fills the n-th "?" in both.
 */
#include "sql_attempt.hpp"

#include <thread>

namespace tarnel::db
{

bool attempt(const RetryPolicy& policy, const std::function<bool()>& once)
{
    // With attempts at zero or below the loop never runs, and false comes back without a single
    // call. Example: attempts 3 with a failure, a failure, then a success gives two pauses; with
    // pauseAfterEach there are three, one after the success too.
    for (int i = 0; i < policy.attempts; ++i)
    {
        if (i > 0 && !policy.pauseAfterEach)
        {
            std::this_thread::sleep_for(policy.pause);
        }
        const bool ok = once();
        if (policy.pauseAfterEach)
        {
            std::this_thread::sleep_for(policy.pause);
        }
        if (ok)
        {
            return true;
        }
    }
    return false;
}

bool bindValues(sqlite3_stmt* statement, std::span<const SqlValue> values)
{
    // SQLite numbers parameters from 1, so the first value goes to the first "?".
    int index = 1;
    for (const SqlValue& v : values)
    {
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<int64_t>(&v))
        {
            rc = sqlite3_bind_int64(statement, index, *n);
        }
        else if (const auto* s = std::get_if<std::string_view>(&v))
        {
            // SQLITE_STATIC makes SQLite keep the pointer without copying, which is why texts and
            // blobs must outlive the statement's step.
            rc = sqlite3_bind_text(statement, index, s->data(),
                                   static_cast<int>(s->size()), SQLITE_STATIC);
        }
        else
        {
            const Blob& b = std::get<Blob>(v);
            rc = sqlite3_bind_blob(statement, index, b.data, b.size,
                                   SQLITE_STATIC);
        }
        // Stops at the first failed bind; the values already bound stay on the statement.
        if (rc != SQLITE_OK)
        {
            return false;
        }
        ++index;
    }
    return true;
}

std::string echoStatement(std::string_view sql,
                          std::span<const SqlValue> values, EchoStyle style)
{
    std::string out;
    std::size_t next = 0;
    for (char c : sql)
    {
        // Every '?' character takes the next value, wherever it stands. Once the values run out,
        // later '?' are copied as they are, and extra values are ignored. Example: "x=? AND y=?"
        // with {7, "it's"} gives "x=7 AND y='it''s'".
        if (c != '?' || next >= values.size())
        {
            out += c;
            continue;
        }
        const SqlValue& v = values[next++];
        if (const auto* n = std::get_if<int64_t>(&v))
        {
            out += std::to_string(*n);
        }
        else if (const auto* s = std::get_if<std::string_view>(&v))
        {
            out += '\'';
            for (char t : *s)
            {
                out += t;
                if (t == '\'' && style.doubleQuotes)
                {
                    out += '\'';
                }
            }
            out += '\'';
        }
        else
        {
            out += '?';
        }
    }
    // The limit counts bytes of the finished echo, quotes included.
    if (out.size() > style.limit)
    {
        out.resize(style.limit);
    }
    return out;
}

} // namespace tarnel::db
