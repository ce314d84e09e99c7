#include "record_count.hpp"

#include "tarnel/idl_db_function.h"
#include "tarnel/root_path.h"
#include "tarnel/unique_fd.hpp"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sqlite3pp/sqlite3pp.hpp>
#include <string>
#include <unistd.h>

namespace phosphor::idl::internal
{

namespace
{

// How long the count waits for another connection's lock, as long as the
// library's retries (100 x 20 ms) wait.
constexpr int countWaitMs = 2000;

std::optional<uint32_t> currentCounter()
{
    return fileChangeCounter(tarnel::rootPath(IDL_DB_PATH).c_str());
}

// The records in the table, in 32 bits: the library's getAllIdlSize cuts
// its count to 16. Opened read-write (never created), as the library opens
// it: a hot journal is rolled back, and a FIFO at the path is not waited
// on. nullopt when the table can't be read.
std::optional<uint32_t> countRecords()
{
    try
    {
        mx::sqlite3pp::database db(tarnel::rootPath(IDL_DB_PATH).c_str(),
                                   SQLITE_OPEN_READWRITE);
        db.set_busy_timeout(countWaitMs);
        mx::sqlite3pp::query count(db, "select count(*) from tblidl");
        auto row = count.begin();
        if (row == count.end())
        {
            return std::nullopt;
        }
        return static_cast<uint32_t>((*row).get<long long>(0));
    }
    catch (const mx::sqlite3pp::database_error&)
    {
        return std::nullopt;
    }
}

} // namespace

std::optional<uint32_t> fileChangeCounter(const char* path)
{
    // O_NONBLOCK: a FIFO at the path is not waited on (its pread fails).
    const tarnel::UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
    {
        return std::nullopt;
    }
    std::array<unsigned char, 4> bytes{};
    const ssize_t got = pread(fd.get(), bytes.data(), bytes.size(), 24);
    if (got != static_cast<ssize_t>(bytes.size()))
    {
        return std::nullopt;
    }
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
           (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

std::optional<uint32_t> RecordCount::get()
{
    // The counter is read before the table, so that a write between the
    // two shows as a step next time.
    std::optional<uint32_t> counter = currentCounter();
    if (count_ && counter && counter == seen_)
    {
        return count_;
    }
    std::optional<uint32_t> counted = countRecords();
    if (!counted)
    {
        forget();
        return std::nullopt;
    }
    count_ = counted;
    seen_ = counter;
    return count_;
}

void RecordCount::wrote(int change, bool mayBeUnchanged)
{
    std::optional<uint32_t> counter = currentCounter();
    bool ours =
        count_ && seen_ && counter &&
        (*counter == *seen_ + 1 || (mayBeUnchanged && *counter == *seen_));
    if (!ours)
    {
        forget();
        return;
    }
    if (*counter == *seen_)
    {
        change = 0;
    }
    count_ = static_cast<uint32_t>(static_cast<int64_t>(*count_) + change);
    seen_ = counter;
}

void RecordCount::forget()
{
    count_.reset();
    seen_.reset();
}

} // namespace phosphor::idl::internal
