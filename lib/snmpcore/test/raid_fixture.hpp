// The RAID family against the real dbhubd on a private bus, with table
// contents made by hand per test. One bus and one dbhubd for the whole
// program: the library keeps its connection for the life of the process,
// as in the agent.
#pragma once

#include "record_text.hpp"
#include "snmpcore/snmpcore.h"

#include <gtest/gtest.h>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <testbench/capture.hpp>
#include <testbench/daemon.hpp>
#include <testbench/testbench.hpp>
#include <vector>

namespace snmptest
{

// Every table the family reads.
inline const std::vector<std::string> raidTables{
    "tbl_general_info", "tbl_raid",       "tbl_hba_card_basic_info",
    "tbl_bbu",          "tbl_array_info", "tbl_array_hdd_info",
    "tbl_raid_hdd_info"};

class RaidTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus_ = new testbench::PrivateBus();
        root_ = new testbench::TempRoot();
        testbench::makeDirs(root_->at("/var/lib"));
        dbhubd_ =
            new testbench::Daemon(testbench::built("daemons/dbhubd/dbhubd"),
                                  "xyz.openbmc_project.data_center");
        ASSERT_TRUE(dbhubd_->start());
    }
    static void TearDownTestSuite()
    {
        delete dbhubd_;
        delete root_;
        delete bus_;
        dbhubd_ = nullptr;
        root_ = nullptr;
        bus_ = nullptr;
    }

    // Every test starts without RAID tables.
    void SetUp() override
    {
        if (!dbhubd_->running())
        {
            ASSERT_TRUE(dbhubd_->start());
        }
        for (const auto& table : raidTables)
        {
            sql("drop table if exists " + table);
        }
    }

    // Runs a statement on "memery"; fails the test unless it succeeds.
    static void sql(const std::string& statement)
    {
        auto connection = sdbus::createSystemBusConnection();
        auto proxy =
            sdbus::createProxy(*connection, "xyz.openbmc_project.data_center",
                               "/xyz/openbmc_project/data_center");
        int32_t result = -1;
        proxy->callMethod("execSql")
            .onInterface("xyz.openbmc_project.data_center.db_operate")
            .withArguments(std::string("memery"), statement)
            .storeResultsTo(result);
        EXPECT_EQ(result, 0) << statement;
    }

    // The general row of `count` controllers of `type`.
    static void general(int count, const std::string& type)
    {
        sql("create table tbl_general_info(id INTEGER, card_cnt INTEGER, "
            "card_type TEXT)");
        sql("insert into tbl_general_info values(1, " + std::to_string(count) +
            ", '" + type + "')");
    }

    // The arrays and member tables with the given rows ("cid, vid, ...").
    static void arrays(const std::vector<std::string>& driveRows,
                       const std::vector<std::string>& memberRows)
    {
        sql("create table tbl_array_info(cid INTEGER, vid INTEGER, raid_type "
            "INTEGER, dgid INTEGER, isSSCD INTEGER, size INTEGER, strip_size "
            "INTEGER, state TEXT, initstate TEXT, name TEXT, "
            "current_write_policy INTEGER, current_read_policy INTEGER, "
            "current_io_policy INTEGER, default_write_policy INTEGER, "
            "default_read_policy INTEGER, default_io_policy INTEGER, "
            "access_policy INTEGER, disk_cache_policy INTEGER, bgi_state "
            "INTEGER)");
        for (const auto& row : driveRows)
        {
            sql("insert into tbl_array_info(cid, vid, raid_type, dgid, name) "
                "values(" +
                row + ")");
        }
        sql("create table tbl_array_hdd_info(cid INTEGER, vid INTEGER, eid "
            "INTEGER, sid INTEGER)");
        for (const auto& row : memberRows)
        {
            sql("insert into tbl_array_hdd_info values(" + row + ")");
        }
    }

    // The disk table with rows of (cid, eid, sid, sn).
    static void disks(const std::vector<std::string>& rows)
    {
        sql("create table tbl_raid_hdd_info(cid INTEGER, eid INTEGER, sid "
            "INTEGER, sn TEXT, module TEXT, fw_version TEXT, dev_status TEXT, "
            "med TEXT, interface TEXT, vendor TEXT, sas_address0 TEXT, "
            "sas_address1 TEXT, size INTEGER, rebuild_status INTEGER, "
            "link_speed INTEGER, temperature INTEGER, speed INTEGER, "
            "locate_status INTEGER, SeSz INTEGER, rebuild_process INTEGER)");
        for (const auto& row : rows)
        {
            sql("insert into tbl_raid_hdd_info(cid, eid, sid, sn) values(" +
                row + ")");
        }
    }

    // Runs an accessor on a list made zero, keeping what it printed.
    template <typename List, typename Accessor>
    std::unique_ptr<List> read(Accessor accessor, uint32_t count = 0)
    {
        auto list = std::make_unique<List>();
        std::memset(list.get(), 0, sizeof(List));
        list->count = count;
        testbench::StderrCapture capture;
        accessor(list.get());
        lines = capture.text();
        return list;
    }

    // Runs `body`, keeping what it printed.
    template <typename Body>
    auto printed(Body body)
    {
        testbench::StderrCapture capture;
        if constexpr (std::is_void_v<decltype(body())>)
        {
            body();
            lines = capture.text();
        }
        else
        {
            auto result = body();
            lines = capture.text();
            return result;
        }
    }

    static testbench::PrivateBus* bus_;
    static testbench::TempRoot* root_;
    static testbench::Daemon* dbhubd_;
    std::string lines;
};

inline testbench::PrivateBus* RaidTest::bus_ = nullptr;
inline testbench::TempRoot* RaidTest::root_ = nullptr;
inline testbench::Daemon* RaidTest::dbhubd_ = nullptr;

} // namespace snmptest
