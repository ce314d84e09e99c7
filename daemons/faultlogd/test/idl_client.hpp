// Test-side client of faultlogd: Commit, the properties, the delete
// methods, the IdlAsserted signals, and a look into the database file.
#pragma once

#include "testbench/bus_client.hpp"

#include <cstdint>
#include <sqlite3.h>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace idltest
{

using testbench::BusError;

// Both the destination of every call and the sender that the IdlAsserted match below accepts
// signals from.
constexpr const char* service = "xyz.openbmc_project.Idl";
constexpr const char* idlPath = "/xyz/openbmc_project/idl";

class IdlClient
{
public:
    IdlClient()
    {
        // With a null slot the match stays installed for as long as bus_ lives, and `this` is its
        // userdata, so the client must stay at one address; signals sent before construction are
        // never collected.
        sd_bus_match_signal(bus_.get(), nullptr, service, idlPath,
                            "xyz.openbmc_project.Idl", "IdlAsserted",
                            &IdlClient::onSignal, this);
    }

    uint32_t commit(uint32_t code, const std::string& type,
                    const std::string& name, const std::string& level,
                    bool deassert, const std::vector<std::string>& params = {})
    {
        auto m = bus_.methodCall(
            service, "/xyz/openbmc_project/idl/internal/manager",
            "xyz.openbmc_project.Idl.Internal.Manager", "Commit");
        // "usssb" carries code, type, name, level and the deassert flag; sd-bus takes a boolean as
        // an int, hence 1 or 0.
        sd_bus_message_append(m.get(), "usssb", code, type.c_str(),
                              name.c_str(), level.c_str(), deassert ? 1 : 0);
        // The parameters go as a string array whose pointers point into `params`, which outlives
        // the call; the cast only satisfies append_strv's char** signature.
        std::vector<char*> strv;
        for (const auto& p : params)
        {
            strv.push_back(const_cast<char*>(p.c_str()));
        }
        // append_strv stops at this null entry, so an empty `params` still sends an empty array.
        strv.push_back(nullptr);
        sd_bus_message_append_strv(m.get(), strv.data());
        auto reply = bus_.call(m);
        // Stays 0 when the reply carries no readable uint32.
        uint32_t id = 0;
        sd_bus_message_read(reply.get(), "u", &id);
        return id;
    }

    std::string logType()
    {
        return bus_.getString(service, idlPath,
                              "xyz.openbmc_project.Idl.LogType", "LogType");
    }

    void setLogType(const std::string& value)
    {
        bus_.set(service, idlPath, "xyz.openbmc_project.Idl.LogType", "LogType",
                 "s", value.c_str());
    }

    uint32_t idlCap()
    {
        return bus_.getTrivial<uint32_t>(
            service, idlPath, "xyz.openbmc_project.Idl.IdlCap", "IdlCap", 'u');
    }

    void setIdlCap(uint32_t value)
    {
        bus_.set(service, idlPath, "xyz.openbmc_project.Idl.IdlCap", "IdlCap",
                 "u", value);
    }

    void deleteAll()
    {
        // A null argument appends nothing, since DeleteAll takes no arguments.
        simpleCall("xyz.openbmc_project.Idl.DeleteAll", "DeleteAll", nullptr);
    }
    void deleteSql(const std::string& condition)
    {
        simpleCall("xyz.openbmc_project.Idl.DeleteSql", "DeleteSql",
                   condition.c_str());
    }

    // The identifiers announced by IdlAsserted so far.
    const std::vector<uint32_t>& asserted()
    {
        // Processing the bus first hands already queued IdlAsserted signals to onSignal before the
        // list is returned.
        bus_.process();
        return asserted_;
    }

private:
    // A signal whose first argument is not a uint32 is skipped; returning 0 leaves the message to
    // other handlers.
    static int onSignal(sd_bus_message* m, void* self, sd_bus_error*)
    {
        uint32_t id = 0;
        if (sd_bus_message_read(m, "u", &id) > 0)
        {
            static_cast<IdlClient*>(self)->asserted_.push_back(id);
        }
        return 0;
    }

    void simpleCall(const char* interface, const char* member, const char* s)
    {
        auto m = bus_.methodCall(service, idlPath, interface, member);
        if (s != nullptr)
        {
            sd_bus_message_append(m.get(), "s", s);
        }
        bus_.call(m);
    }

    testbench::BusClient bus_;
    std::vector<uint32_t> asserted_;
};

// Rows of a query, each row's columns joined with "|" (NULL as "NULL").
inline std::vector<std::string> query(const std::string& dbFile,
                                      const std::string& sql)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK)
    {
        // A failed open can still leave a handle, so it is closed; the caller sees the same empty
        // result as for a query with no rows.
        sqlite3_close(db);
        return rows;
    }
    // Waits up to 5 s for a lock held by the daemon rather than failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
    {
        // Stops at the first result that is not a row, so an error partway through returns only
        // the rows read so far.
        while (sqlite3_step(stmt) == SQLITE_ROW)
        {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            {
                if (i > 0)
                {
                    row += "|";
                }
                const auto* t = sqlite3_column_text(stmt, i);
                // Numbers come back as text (EVT 2849 reads "2849"); a NULL column yields a null
                // pointer, written out as "NULL".
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

// Runs statements on the database as another writer would; true on
// success.
inline bool write(const std::string& dbFile, const std::string& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(dbFile.c_str(), &db) == SQLITE_OK;
    if (ok)
    {
        sqlite3_busy_timeout(db, 5000);
        ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) ==
             SQLITE_OK;
    }
    // Closed on every path, because sqlite3_open may hand back a handle even when it fails.
    sqlite3_close(db);
    return ok;
}

} // namespace idltest
