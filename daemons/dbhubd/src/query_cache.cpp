/*
 * Prepared statements live in a list ordered by last use and indexed by SQL text; lend() moves a
 * hit to the front, and each Lease's destructor resets its statement.
 */
#include "query_cache.hpp"

namespace dbhub
{

// A capacity of zero becomes one, so the cache can hold the statement it lends.
QueryCache::QueryCache(mx::sqlite3pp::database& db, std::size_t capacity) :
    db_(db), capacity_(capacity == 0 ? 1 : capacity)
{}

QueryCache::Lease::~Lease()
{
    // A failing reset reports a failed last step, so that statement is discarded rather than kept.
    if (entry_->query->reset() != SQLITE_OK)
    {
        cache_->drop(entry_);
    }
}

QueryCache::Lease QueryCache::lend(const std::string& sql)
{
    // A changed connection handle makes every kept statement stale, so all are finished first.
    if (preparedOn_ != db_.native_handle())
    {
        clear();
        preparedOn_ = db_.native_handle();
    }
    if (auto found = bySql_.find(sql); found != bySql_.end())
    {
        entries_.splice(entries_.begin(), entries_, found->second);
        return Lease(*this, entries_.begin());
    }
    // Prepared before anything is kept, so a text that does not prepare
    // leaves the cache as it was.
    auto query = std::make_unique<mx::sqlite3pp::query>(db_, sql.c_str());
    if (entries_.size() >= capacity_)
    {
        drop(std::prev(entries_.end()));
    }
    entries_.push_front(Entry{sql, std::move(query)});
    bySql_.emplace(sql, entries_.begin());
    return Lease(*this, entries_.begin());
}

void QueryCache::clear()
{
    bySql_.clear();
    entries_.clear();
}

void QueryCache::drop(Entries::iterator entry)
{
    bySql_.erase(entry->sql);
    entries_.erase(entry);
}

} // namespace dbhub
