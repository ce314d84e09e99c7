/*
 * Writes the collected card, disk, array, BBU and SMART data into the data-center service's tables
 * as SQL statements sent over D-Bus. Every statement goes through execSql, which runs it on one
 * lazily opened connection behind a mutex and drops Processer's stored copies whenever the service
 * replies with an error or the bus fails. Each per-section writer clears or rebuilds its table,
 * runs one statement per row, and marks its section stateWritten only when every statement
 * succeeded. ReportedOnce flags log only the first failure of each writer, plus the later
 * recovery.
 */
#include "raid_data_handle.hpp"

#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "raid_rows.hpp"
#include "raid_tables.hpp"
#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/client_bus.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>

namespace tarnel::arrayd
{

namespace
{

// Counts every execSql call, whatever its outcome, for execSqlCalls.
std::atomic<std::uint64_t> callCount{0};

// The worker's connection for execSql: kept between calls for speed, and a
// client bus, so what others address to it while a call waits goes with
// the call (no loop processes it).
class DataCenter
{
public:
    int exec(const std::string& statement)
    {
        // The mutex serialises statements from all threads on the one connection.
        std::lock_guard lock(mutex_);
        try
        {
            // The connection is opened on first use, and again after a failure reset it.
            if (!connection_)
            {
                connection_ = tarnel::dbus::clientBus();
            }
            auto reply = tarnel::dbus::call(
                *connection_, "xyz.openbmc_project.data_center",
                "/xyz/openbmc_project/data_center",
                "xyz.openbmc_project.data_center.db_operate", "execSql",
                std::string("memery"), statement);
            // The service's own integer result is returned as is. A non-zero result here is not
            // treated as a bus failure and keeps the connection.
            std::int32_t result = 0;
            reply >> result;
            return result;
        }
        catch (const sdbus::Error& e)
        {
            RAID_PRINT("Failed to execSql\n");
            // An error reply from the service keeps the connection. A failure in the local bus
            // layer drops it, so the next call reconnects.
            if (isReply(e))
            {
                return execSqlErrorReply;
            }
            connection_.reset();
            return execSqlBusFailure;
        }
        catch (const std::exception&)
        {
            RAID_PRINT("Failed to execSql\n");
            connection_.reset();
            return execSqlBusFailure;
        }
    }

private:
    // Errors made by the local bus layer carry errno names.
    static bool isReply(const sdbus::Error& e)
    {
        const std::string& name = e.getName();
        // Names with the errno or sdbus-c++ prefixes, NoReply and Disconnected count as local
        // failures. Any other name, such as org.freedesktop.DBus.Error.ServiceUnknown, counts as a
        // reply.
        return name.rfind("System.Error.", 0) != 0 &&
               name.rfind("org.sdbuscpp.", 0) != 0 &&
               name != "org.freedesktop.DBus.Error.NoReply" &&
               name != "org.freedesktop.DBus.Error.Disconnected";
    }

    std::mutex mutex_;
    std::shared_ptr<sdbus::IConnection> connection_;
};

DataCenter& dataCenter()
{
    static DataCenter instance;
    return instance;
}

// One statement of a writer: the failure is reported once per flag.
bool run(const std::string& statement, ReportedOnce& flag,
         const char* failFormat = "exec sql fail sql %s , ret %d\n\n")
{
    // failFormat must take a %s and then a %d. It is prefixed with the file name and this
    // function's line.
    int result = execSql(statement);
    if (result != 0)
    {
        if (flag.fail())
        {
            const std::string format = std::string("[%s:%d] ") + failFormat;
            tarnel_syslog(logPriority, format.c_str(), __FILE_NAME__, __LINE__,
                          statement.c_str(), result);
        }
        return false;
    }
    return true;
}

} // namespace

int execSql(const std::string& statement)
{
    ++callCount;
    int result = dataCenter().exec(statement);
    if (result == execSqlErrorReply || result == execSqlBusFailure)
    {
        // Dropping the stored copies leaves nothing to carry over for the sections that were being
        // written.
        Processer::getInstance().clearStoredCopies();
    }
    return result;
}

std::uint64_t execSqlCalls()
{
    return callCount.load();
}

int updateCardBasic(int count)
{
    static ReportedOnce flag;
    const std::string statement =
        generalInfoRow(count, Processer::getInstance().cardTypeName);
    int result = execSql(statement);
    if (result != 0)
    {
        RAID_FAIL_ONCE(flag, "exec sql fail, sql %s!, ret %d\n\n",
                       statement.c_str(), result);
        return result;
    }
    RAID_RECOVER(flag, "exec updateCardBasic sql recovery\n");
    return 0;
}

int updateRaidCardInfo(const RaidShowSection& section)
{
    static ReportedOnce flag;
    // The count goes through clampCount against maxCards before it indexes cards.
    int count = clampCount(section.count, maxCards, "raid_show count");
    for (int i = 0; i < count; ++i)
    {
        std::string statement = raidCardRow(i, section.cards[i]);
        int result = execSql(statement);
        if (result == 0)
        {
            continue;
        }
        RAID_FAIL_ONCE(flag, "exec sql fail, sql %s!, ret %d\n",
                       statement.c_str(), result);
        // The tables may be gone with a restart of the database service.
        result |= recreateRaidTables();
        return result;
    }
    RAID_RECOVER(flag, "exec updateRaidCardInfo sql recovery\n");
    return 0;
}

int clearTable(const char* table)
{
    static ReportedOnce flag;
    int result = execSql(std::string("delete from ") + table + ";");
    if (result != 0)
    {
        RAID_FAIL_ONCE(flag, "clear table %s failed!\n", table);
        return result;
    }
    RAID_RECOVER(flag, "exec clearTable recovery\n");
    return 0;
}

int updateRaidDiskInfo(const DiskSection& section)
{
    static ReportedOnce flag;
    // The rows are built in a temporary table and then swapped in by drop and rename. Leftover
    // rows from an earlier interrupted build are cleared first, and any failure before the rename
    // leaves the old table in place.
    createHddBuildTable();
    // A build that stopped half-way left rows behind.
    if (int result = clearTable("tbl_raid_hdd_info_tmp"); result != 0)
    {
        return result;
    }
    int failed = 0;
    // The callback returns false on a failed insert, and `failed` keeps that status.
    forEachPresentDisk(section, [&](const DiskRecord& disk) {
        std::string statement = diskRow(disk);
        failed = execSql(statement);
        if (failed != 0)
        {
            RAID_FAIL_ONCE(flag, "exec sql fail sql %s!, ret %d\n\n",
                           statement.c_str(), failed);
        }
        return failed == 0;
    });
    if (failed != 0)
    {
        return failed;
    }
    const char* drop = "drop table tbl_raid_hdd_info;";
    if (int result = execSql(drop); result != 0)
    {
        // Already gone when an earlier rename failed; the rename decides.
        RAID_LOG("exec sql fail sql %s , ret %d\n\n", drop, result);
    }
    const char* rename =
        "alter table tbl_raid_hdd_info_tmp rename to tbl_raid_hdd_info;";
    if (int result = execSql(rename); result != 0)
    {
        RAID_LOG("exec sql fail sql %s , ret %d\n\n", rename, result);
        return result;
    }
    RAID_RECOVER(flag, "exec updateRaidDiskInfo sql recovery\n");
    return 0;
}

void raidClearAllData()
{
    static ReportedOnce flag;
    const Processer& processer = Processer::getInstance();
    if (processer.cardClass == cardClassRaid)
    {
        RAID_PRINT("raidClearAllData--------------------\n\n");
        // The table list depends on the card class. A failing clear is reported by clearTable and
        // does not stop the remaining tables.
        for (const char* table :
             {"tbl_raid", "tbl_bbu", "tbl_raid_hdd_info", "tbl_array_hdd_info",
              "tbl_array_info", "tbl_smart_raid_info", "tbl_general_info"})
        {
            clearTable(table);
        }
    }
    else if (processer.cardClass == cardClassHba)
    {
        RAID_PRINT("hbalearAllData--------------------\n\n");
        for (const char* table : {"tbl_hba_card_basic_info",
                                  "tbl_raid_hdd_info", "tbl_general_info"})
        {
            clearTable(table);
        }
    }
    else
    {
        RAID_FAIL_ONCE(flag,
                       "clear table card type is not supportted, getted type "
                       "is %s\n",
                       processer.cardTypeName.c_str());
        return;
    }
    RAID_RECOVER(flag,
                 "clear table card type is not supportted fail recovery\n");
}

void raidHandleRaidShowInfo(RaidCardData& data)
{
    RAID_PRINT("raidHandleRaidShowInfo--------------------\n\n");
    // The general row is written only after every card row succeeded, and the section is marked
    // written only when both steps returned 0.
    if (updateRaidCardInfo(data.raid_show) == 0 &&
        updateCardBasic(
            clampCount(data.raid_show.count, maxCards, "raid_show count")) == 0)
    {
        data.raid_show.state = stateWritten;
    }
}

void raidHandleRaidDynamicInfo(RaidCardData& data)
{
    static ReportedOnce flag;
    RAID_PRINT("raidHandleRaidDynamicInfo--------------------\n\n");
    int count =
        clampCount(data.raid_dynamic.count, maxCards, "raid_dynamic count");
    for (int i = 0; i < count; ++i)
    {
        const CardDynamicRecord& card = data.raid_dynamic.cards[i];
        std::string statement =
            "UPDATE tbl_raid SET raid_health=" +
            std::to_string(card.raid_health) +
            ",bbu_health=" + std::to_string(card.bbu_health) +
            " where cid=" + std::to_string(i) + ";";
        if (!run(statement, flag))
        {
            return;
        }
    }
    RAID_RECOVER(flag, "exec raidHandleRaidDynamicInfo sql recovery\n");
    data.raid_dynamic.state = stateWritten;
}

void raidHandleDiskArrayInfo(RaidCardData& data)
{
    static ReportedOnce driveFlag;
    static ReportedOnce memberFlag;
    RAID_PRINT("raidHandleDiskArrayInfo--------------------\n\n");
    // Both tables are emptied before the inserts. When the second clear fails, tbl_array_info is
    // already empty and the section stays unwritten.
    if (clearTable("tbl_array_info") != 0 ||
        clearTable("tbl_array_hdd_info") != 0)
    {
        return;
    }
    bool written = forEachDrive(
        data.array_data, [&](int cid, const LogicalDriveRecord& drive) {
            if (!run(driveRow(cid, drive), driveFlag))
            {
                return false;
            }
            RAID_RECOVER(driveFlag,
                         "exec insert tbl_array_info sql recovery\n");
            // A negative hdd_cnt counts as zero members.
            int members =
                clampCount(drive.hdd_cnt < 0 ? 0u : unsigned(drive.hdd_cnt),
                           maxMembersPerDrive, "logical drive member count");
            for (int m = 0; m < members; ++m)
            {
                if (!run(memberRow(cid, drive, drive.members[m]), memberFlag))
                {
                    return false;
                }
            }
            RAID_RECOVER(memberFlag,
                         "exec insert tbl_array_hdd_info sql recovery\n");
            return true;
        });
    if (!written)
    {
        return;
    }
    data.array_data.state = stateWritten;
}

void raidHandleRaidDiskInfo(RaidCardData& data)
{
    RAID_PRINT("raidHandleRaidDiskInfo--------------------\n\n");
    if (updateRaidDiskInfo(data.raid_hdd_data) == 0)
    {
        data.raid_hdd_data.state = stateWritten;
    }
}

void raidHandleBbuInfo(RaidCardData& data)
{
    static ReportedOnce flag;
    RAID_PRINT("raidHandleBbuInfo--------------------\n\n");
    if (clearTable("tbl_bbu") != 0)
    {
        return;
    }
    int count = clampCount(data.bbu_data.count, maxBbus, "bbu_data count");
    for (int i = 0; i < count; ++i)
    {
        if (!run(bbuRow(i, data.bbu_data.bbus[i]), flag))
        {
            return;
        }
    }
    RAID_RECOVER(flag, "exec updateRaidCardInfo sql recovery\n");
    data.bbu_data.state = stateWritten;
}

void raidHandleRaidSmartInfo(RaidCardData& data)
{
    static ReportedOnce flag;
    RAID_PRINT("raidHandleRaidSmartInfo--------------------\n\n");
    if (clearTable("tbl_smart_raid_info") != 0)
    {
        return;
    }
    int count = clampCount(data.raid_disk_smart_data.count, maxSmartRecords,
                           "SMART record count");
    for (int i = 0; i < count; ++i)
    {
        const SmartRecord& smart = data.raid_disk_smart_data.records[i];
        // Records with id 0 are skipped rather than written.
        if (smart.id == 0)
        {
            continue;
        }
        if (!run(smartRow(smart), flag, "exec sql fail sql %s!, ret %d\n\n"))
        {
            return;
        }
    }
    RAID_RECOVER(flag, "exec updateRaidSmartInfo sql recovery\n");
    data.raid_disk_smart_data.state = stateWritten;
}

void hbaHandleCardBasicInfo(HbaCardData& data)
{
    static ReportedOnce flag;
    RAID_PRINT("hbaHandleCardBasicInfo--------------------\n\n");
    int count = clampCount(data.hba_card.count, maxCards, "HBA card count");
    // The general row goes in before the HBA table is cleared, so its failure leaves
    // tbl_hba_card_basic_info untouched.
    if (updateCardBasic(count) != 0)
    {
        return;
    }
    RAID_PRINT("updateHbaCardBasicInfo--------------------\n\n");
    if (clearTable("tbl_hba_card_basic_info") != 0)
    {
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        if (!run(hbaCardRow(i, data.hba_card.cards[i]), flag))
        {
            return;
        }
    }
    RAID_RECOVER(flag, "exec updateHbaCardBasicInfo sql recovery\n");
    data.hba_card.state = stateWritten;
}

void hbaHandleRaidDiskInfo(HbaCardData& data)
{
    RAID_PRINT("hbaHandleRaidDiskInfo--------------------\n\n");
    if (updateRaidDiskInfo(data.hba_hdd_data) == 0)
    {
        data.hba_hdd_data.state = stateWritten;
    }
}

} // namespace tarnel::arrayd
