/*
 * Opens the hardware-information SQLite database and reads rows from it through the sqlite3pp
 * wrapper. openHwInfoDb comes first, and its handle is passed to both readers. Each reader builds
 * a statement, binds its parameters in order through bindAll, and copies each result row into a
 * plain struct. Text columns go through textColumn, so SQL NULL arrives as an empty string. The
 * readers catch and log their own failures, while the opener throws to its caller.
 */
#include "hwinfo_dev_info_get_fun.hpp"

#include "tarnel/hwinfo_db_function.h"
#include "tarnel/log.h"
#include "tarnel/root_path.h"

#include <exception>
#include <stdexcept>

namespace
{

// A missing database file is created rather than refused, so opening succeeds on a fresh system
// with an empty database.
constexpr int openFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
constexpr int busyTimeoutMs = 3000;

// Binds from index 1, as SQLite numbers placeholders. Strings are bound with copy, so the
// statement keeps its own text independent of the vector. int64_t is widened to long long for the
// wrapper's integer overload. Any bind result other than SQLITE_OK throws database_error, which
// the callers' catch blocks turn into a log line.
void bindAll(mx::sqlite3pp::statement& stmt,
             const std::vector<QueryParam>& params)
{
    int index = 1;
    for (const auto& p : params)
    {
        int rc = std::holds_alternative<std::string>(p)
                     ? stmt.bind(index, std::get<std::string>(p),
                                 mx::sqlite3pp::copy)
                     : stmt.bind(index,
                                 static_cast<long long>(std::get<int64_t>(p)));
        if (rc != SQLITE_OK)
        {
            throw mx::sqlite3pp::database_error("can't bind parameter");
        }
        ++index;
    }
}

// A null pointer from a NULL column becomes "", so std::string is never built from nullptr.
std::string textColumn(const mx::sqlite3pp::query::rows& row, int column)
{
    const char* text = row.get<const char*>(column);
    return text != nullptr ? text : "";
}

} // namespace

mx::sqlite3pp::database openHwInfoDb()
{
    try
    {
        std::string path = tarnel::rootPath(HWINFO_DB_PATH);
        mx::sqlite3pp::database db(path.c_str(), openFlags);
        // The handler is cleared so that only the timeout decides how long a locked database is
        // retried before a call fails with busy.
        db.set_busy_handler({});
        db.set_busy_timeout(busyTimeoutMs);
        return db;
    }
    catch (const std::exception& e)
    {
        TARNEL_LOG("hwinfo db start fail %s\n", e.what());
        // The caller gets a bare exception; the reason is only in the log line above.
        throw std::exception();
    }
}

void getCfgInfoFromQry(mx::sqlite3pp::database& db, const std::string& devType,
                       std::vector<CfgInfoRow>& rows)
{
    // Cleared first so that, even on failure, rows holds nothing from an earlier call.
    rows.clear();
    try
    {
        std::string sql = "SELECT devType, devNum, devName, persent FROM "
                          "hwinfo_hw_cfg_info";
        std::vector<QueryParam> params;
        // For "all", no WHERE clause is added and params stays empty, so bindAll binds nothing.
        // For example, "cpu" yields "... WHERE devType=?" with "cpu" bound at index 1.
        if (devType != "all")
        {
            sql += " WHERE devType=?";
            params.emplace_back(devType);
        }
        mx::sqlite3pp::query query(db, sql.c_str());
        bindAll(query, params);
        for (const auto& row : query)
        {
            // Column indexes follow the SELECT list: 0 devType, 1 devNum, 2 devName, 3 persent.
            rows.push_back({textColumn(row, 0), row.get<int>(1),
                            textColumn(row, 2), row.get<int>(3)});
        }
    }
    catch (const std::exception& e)
    {
        TARNEL_LOG("getCfgInfoFromQry : query db faile : %s\n", e.what());
    }
}

int getDevInfoFromQry(mx::sqlite3pp::database& db, const std::string& sql,
                      std::vector<DevInfoRow>& rows,
                      const std::vector<QueryParam>& params)
{
    try
    {
        mx::sqlite3pp::query query(db, sql.c_str());
        bindAll(query, params);
        for (const auto& row : query)
        {
            // Read raw rather than through textColumn, so a NULL can be told apart from empty text
            // and skipped.
            const char* info = row.get<const char*>(2);
            if (info == nullptr)
            {
                continue;
            }
            rows.push_back({textColumn(row, 0), row.get<int>(1), info});
        }
        return 0;
    }
    catch (const std::exception& e)
    {
        TARNEL_LOG("getDevInfoFromQry : query db faile : %s\n", e.what());
        return -1;
    }
}
