// The number of records in the fault log table, kept between Commits so
// that a Commit need not count the whole table (faultlogd is its only
// writer).
//
// The kept number is trusted only while the database file's change counter
// (the SQLite header's, bumped by every write transaction that changes the
// file) is the one seen after faultlogd's own last write. A write by anyone
// else, a failed write, an unexpected counter step or an unreadable file
// sends the next get() back to the table ("select count(*)").
#pragma once

#include <cstdint>
#include <optional>

namespace phosphor::idl::internal
{

class RecordCount
{
public:
    // The number of records, counted anew when the kept one can't be
    // trusted; nullopt when the table can't be read.
    std::optional<uint32_t> get();

    // After one successful write of ours that changed the number of
    // records by `change` (0 for an update). `mayBeUnchanged`: the write
    // may have changed nothing (a delete that found no row), so the file
    // may show no step.
    void wrote(int change, bool mayBeUnchanged = false);

    // After a write of ours that failed: the table may or may not have
    // changed.
    void forget();

private:
    std::optional<uint32_t> count_;
    std::optional<uint32_t> seen_; // change counter the count goes with
};

// The change counter of the SQLite file at `path` (bytes 24..27 of its
// header); nullopt when the file can't be read or has no header yet.
std::optional<uint32_t> fileChangeCounter(const char* path);

} // namespace phosphor::idl::internal
