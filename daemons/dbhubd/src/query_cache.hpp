// The prepared queries of one connection, kept for texts asked again.
//
// A select asked again (the same text on the same connection) steps the
// statement prepared the first time instead of preparing it anew. SQLite
// prepares a kept statement again by itself when the schema it read has
// changed (a table dropped, a column added); one whose step failed, and
// every one when the connection is no longer the one they were prepared
// on, is dropped. The least recently used goes once `capacity` are kept.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <sqlite3pp/sqlite3pp.hpp>
#include <string>
#include <unordered_map>

namespace dbhub
{

class QueryCache
{
    struct Entry
    {
        std::string sql;
        std::unique_ptr<mx::sqlite3pp::query> query;
    };
    using Entries = std::list<Entry>;

public:
    // A query lent until the lease goes: then it is reset (and dropped
    // when its last step failed).
    class Lease
    {
    public:
        Lease(QueryCache& cache, Entries::iterator entry) :
            cache_(&cache), entry_(entry)
        {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        mx::sqlite3pp::query& query() const
        {
            return *entry_->query;
        }

    private:
        QueryCache* cache_;
        Entries::iterator entry_;
    };

    static constexpr std::size_t defaultCapacity = 16;

    // `db` outlives the cache.
    explicit QueryCache(mx::sqlite3pp::database& db,
                        std::size_t capacity = defaultCapacity);
    QueryCache(const QueryCache&) = delete;
    QueryCache& operator=(const QueryCache&) = delete;

    // The query of `sql`, kept or prepared now, before its first step;
    // throws mx::sqlite3pp::database_error when it does not prepare. One
    // lease at a time.
    Lease lend(const std::string& sql);

    // Finishes every kept query.
    void clear();

    std::size_t size() const
    {
        return entries_.size();
    }

private:
    void drop(Entries::iterator entry);

    mx::sqlite3pp::database& db_;
    std::size_t capacity_;
    sqlite3* preparedOn_ = nullptr; // the connection the entries belong to
    Entries entries_;               // most recently used first
    std::unordered_map<std::string, Entries::iterator> bySql_;
};

} // namespace dbhub
