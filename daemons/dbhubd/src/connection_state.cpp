#include "connection_state.hpp"

#include "database_copy.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace dbhub
{

namespace
{

using mx::sqlite3pp::database;

// Settings of each database, read and set as "PRAGMA <schema>.<name>".
// cache_spill after cache_size, from which it takes its least.
constexpr std::array databaseSettings = {
    "cache_size",    "cache_spill", "max_page_count",
    "secure_delete", "synchronous", "journal_size_limit",
};

// Settings of the connection that SQL reads back as it set them.
constexpr std::array connectionSettings = {
    "analysis_limit",
    "automatic_index",
    "busy_timeout",
    "cell_size_check",
    "checkpoint_fullfsync",
    "count_changes",
    "empty_result_callbacks",
    "foreign_keys",
    "full_column_names",
    "fullfsync",
    "ignore_check_constraints",
    "legacy_alter_table",
    "read_uncommitted",
    "recursive_triggers",
    "reverse_unordered_selects",
    "short_column_names",
    "threads",
    "trusted_schema",
    "wal_autocheckpoint",
    "writable_schema",
    // Last: it refuses writes.
    "query_only",
};

// case_sensitive_like has no read form: LIKE tells it.
constexpr const char* likeIsCaseSensitive = "SELECT 'a' LIKE 'A' = 0";

// The first column of the first row `sql` answers on `db` as text; none
// when it answers no row or fails.
std::optional<std::string> valueOf(database& db, const std::string& sql)
{
    try
    {
        mx::sqlite3pp::query q(db, sql.c_str());
        auto row = q.begin();
        if (row == q.end())
        {
            return std::nullopt;
        }
        const char* text = (*row).get<const char*>(0);
        return std::string(text != nullptr ? text : "");
    }
    catch (const mx::sqlite3pp::database_error&)
    {
        return std::nullopt;
    }
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
    {
        out += c;
        if (c == '\'')
        {
            out += c;
        }
    }
    return out + "'";
}

// Sets `setting` ("foreign_keys", "main.cache_size") on `to` as `from`
// reads it, where the two differ.
int carry(database& from, database& to, const std::string& setting)
{
    const std::string pragma = "PRAGMA " + setting;
    const auto wanted = valueOf(from, pragma);
    if (!wanted || wanted == valueOf(to, pragma))
    {
        return SQLITE_OK;
    }
    return to.execute((pragma + "=" + quoted(*wanted)).c_str());
}

bool hasTempDatabase(database& db)
{
    try
    {
        mx::sqlite3pp::query q(db, "PRAGMA database_list");
        for (auto row : q)
        {
            const char* name = row.get<const char*>(1);
            if (name != nullptr && std::string(name) == "temp")
            {
                return true;
            }
        }
    }
    catch (const mx::sqlite3pp::database_error&)
    {}
    return false;
}

} // namespace

int carryConnectionState(database& from, database& to)
{
    // Where the temporary database is kept decides how it opens: first.
    int rc = carry(from, to, "temp_store");
    const bool withTemp = hasTempDatabase(from);
    if (rc == SQLITE_OK && withTemp)
    {
        rc = copyInOneStep(from, to, "temp");
    }
    std::vector<std::string> settings;
    for (const std::string schema : {"main", "temp"})
    {
        if (schema == "main" || withTemp)
        {
            for (const char* setting : databaseSettings)
            {
                settings.push_back(schema + "." + setting);
            }
        }
    }
    settings.insert(settings.end(), connectionSettings.begin(),
                    connectionSettings.end());
    for (const auto& setting : settings)
    {
        if (rc == SQLITE_OK)
        {
            rc = carry(from, to, setting);
        }
    }
    const auto caseSensitive = valueOf(from, likeIsCaseSensitive);
    if (rc == SQLITE_OK && caseSensitive != valueOf(to, likeIsCaseSensitive))
    {
        rc =
            to.execute(caseSensitive == "1" ? "PRAGMA case_sensitive_like=ON"
                                            : "PRAGMA case_sensitive_like=OFF");
    }
    return rc;
}

} // namespace dbhub
