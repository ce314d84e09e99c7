// The SQLite attempt layer of libtarnel's database families (event log,
// fault log, hardware information; internal, not exported): how a call is
// retried, the values bound to a statement's "?" places, and the echo of a
// statement as it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <variant>

namespace tarnel::db
{

// How often a call is attempted and how long it pauses.
struct RetryPolicy
{
    int attempts;
    std::chrono::microseconds pause;
    // Pause after every attempt, the last and a successful one too, rather
    // than only between attempts.
    bool pauseAfterEach = false;
};

// The log databases: up to 100 attempts, 20 ms apart.
inline constexpr RetryPolicy logRetry{100, std::chrono::milliseconds(20)};

// Runs `once` until it gives true or `policy` has no attempt left; true
// when an attempt succeeded.
bool attempt(const RetryPolicy& policy, const std::function<bool()>& once);

// A blob bound without copying; the echo shows it as "?".
struct Blob
{
    const void* data;
    int size;
};

// A value bound to one "?" of a statement, in order. Texts and blobs are
// bound without copying: they must outlive the statement's step.
using SqlValue = std::variant<int64_t, std::string_view, Blob>;

// Binds `values` to the "?" places of `statement` from the first on.
bool bindValues(sqlite3_stmt* statement, std::span<const SqlValue> values);

// How an echo shows the values.
struct EchoStyle
{
    // Doubles the quotes inside a text, as an SQL literal has them.
    bool doubleQuotes = true;
    // Longest echo in bytes (cut there).
    std::size_t limit = std::string::npos;
};

// The statement as it runs: each "?" shows its value (texts in single
// quotes, numbers as digits, a blob stays "?").
std::string echoStatement(std::string_view sql,
                          std::span<const SqlValue> values,
                          EchoStyle style = {});

} // namespace tarnel::db
