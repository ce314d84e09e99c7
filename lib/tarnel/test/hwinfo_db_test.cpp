/*
 * Tests the hardware-info database clean-up against a real SQLite file under a temporary root. The
 * fixture opens its own connection to HWINFO_DB_PATH and can create the two tables with one cpu
 * and one psu row in each; then the library is called. Each test checks the library's return code,
 * the rows left behind and the text in the log file that TARNEL_LOG_CAPTURE names. The destructor
 * closes the library's connection before the fixture's own, so each test starts with neither open.
 */
#include "tarnel/hwinfo_db_function.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <testbench/testbench.hpp>
#include <thread>
#include <unistd.h>

namespace
{

using ::testing::HasSubstr;

// The tables as the central database service creates them.
constexpr const char* kCreateCfg =
    "create table if not exists hwinfo_hw_cfg_info(devType TEXT NOT NULL, "
    "devNum INTEGER NOT NULL,devName TEXT NOT NULL, persent INTEGER NOT "
    "NULL, dataSrc TEXT NOT NULL, fruId INTEGER NOT NULL,loadFunPara TEXT, "
    "fruShowItems TEXT, PRIMARY KEY (devType, devNum))";
constexpr const char* kCreateEquipment =
    "create table if not exists hwinfo_equipment_info(devType TEXT NOT NULL, "
    "devNum INTEGER NOT NULL,devInfo TEXT NOT NULL, biosOpt INTEGER NOT NULL, "
    "rawData TEXT, sn TEXT, PRIMARY KEY (devType, devNum))";

class HwinfoDbTest : public ::testing::Test
{
protected:
    HwinfoDbTest()
    {
        // The database file can only be created once its parent directory exists.
        // DatabaseThatCannotBeOpened removes this directory and puts a file in its place.
        testbench::makeDirs(root.at("/var/lib"));
        // The third argument 1 overwrites any value left behind, so the library writes its log
        // into this test's own file.
        setenv("TARNEL_LOG_CAPTURE", logPath.c_str(), 1);
    }
    ~HwinfoDbTest() override
    {
        // This runs even in tests that never opened the library's connection, so no test hands an
        // open one to the next.
        hwinfo_db_close();
        if (db != nullptr)
        {
            sqlite3_close(db);
        }
        unsetenv("TARNEL_LOG_CAPTURE");
    }

    void openFixture(bool withTables)
    {
        ASSERT_EQ(sqlite3_open(root.at(HWINFO_DB_PATH).c_str(), &db),
                  SQLITE_OK);
        if (withTables)
        {
            exec(kCreateCfg);
            exec(kCreateEquipment);
            exec("insert into hwinfo_hw_cfg_info values"
                 "('cpu',0,'CPU0',1,'bios',1,NULL,NULL),"
                 "('psu',0,'PSU0',1,'pmbus',2,NULL,NULL)");
            exec("insert into hwinfo_equipment_info values"
                 "('cpu',0,'Xeon',1,NULL,NULL),"
                 "('psu',0,'PSU 800W',0,NULL,'SN1')");
        }
    }
    void exec(const std::string& statement)
    {
        char* error = nullptr;
        // SQLite fills error only on failure, so the stream guards against nullptr; sqlite3_free
        // accepts nullptr.
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error),
                  SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
    }
    std::string rows(const std::string& query)
    {
        std::string out;
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr),
                  SQLITE_OK);
        // Only column 0 is kept, and each value ends with ';'. Rows "cpu" and "psu" read as
        // "cpu;psu;", and no rows read as "".
        while (sqlite3_step(st) == SQLITE_ROW)
        {
            out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out += ";";
        }
        sqlite3_finalize(st);
        return out;
    }

    testbench::TempRoot root;
    testbench::TempDir logDir;
    std::string logPath = logDir.path() + "/log";
    sqlite3* db = nullptr;
};

TEST_F(HwinfoDbTest, ClearsBiosRowsAndKeepsTheConnection)
{
    openFixture(true);
    EXPECT_EQ(hwinfo_clear_bios_in_db(), 0);
    // The cpu equipment row (biosOpt 1) is deleted and the psu row (biosOpt 0) stays.
    EXPECT_EQ(rows("select devType from hwinfo_equipment_info"), "psu;");
    // The cpu config row's persent drops from 1 to 0 and the psu row keeps 1, so the concatenation
    // reads "cpu0;psu1;".
    EXPECT_EQ(rows("select devType || persent from hwinfo_hw_cfg_info order "
                   "by devType"),
              "cpu0;psu1;");
    // Still open: a second open says so and succeeds.
    EXPECT_EQ(hwinfo_db_open(), 0);
    EXPECT_THAT(testbench::readFile(logPath),
                HasSubstr("hwinfo db is running!"));
    EXPECT_EQ(hwinfo_db_close(), 0);
}

TEST_F(HwinfoDbTest, MissingTableStopsBeforeTheSecondStatement)
{
    openFixture(false);
    exec(kCreateCfg);
    exec("insert into hwinfo_hw_cfg_info values"
         "('cpu',0,'CPU0',1,'bios',1,NULL,NULL)");
    // Only the config table exists. The result -1 with persent still 1 shows that the statement on
    // hwinfo_equipment_info failed before the config table was touched; the log carries SQLite's
    // code 1.
    EXPECT_EQ(hwinfo_clear_bios_in_db(), -1);
    EXPECT_EQ(rows("select persent from hwinfo_hw_cfg_info"), "1;");
    const std::string log = testbench::readFile(logPath);
    EXPECT_THAT(log, HasSubstr("no such table: hwinfo_equipment_info"));
    EXPECT_THAT(log, HasSubstr("hwinfo clean_data_from_bios failed : 1"));
}

TEST_F(HwinfoDbTest, DatabaseThatCannotBeOpened)
{
    // /var/lib is a file: the database cannot be created below it.
    ASSERT_EQ(rmdir(root.at("/var/lib").c_str()), 0);
    testbench::writeFile(root.at("/var/lib"), "");
    // -2 is the clean-up's result when it cannot open the database, while hwinfo_db_open passes
    // SQLite's own SQLITE_CANTOPEN through.
    EXPECT_EQ(hwinfo_clear_bios_in_db(), -2);
    EXPECT_EQ(hwinfo_db_open(), SQLITE_CANTOPEN);
}

TEST_F(HwinfoDbTest, BusyDatabaseIsTriedAgain)
{
    openFixture(true);
    // The fixture's connection holds an exclusive transaction, so the library's writes meet a busy
    // database.
    exec("begin exclusive");
    // The lock goes away while the clean-up is still trying (up to 5 s).
    std::thread release([this] {
        // 1500 ms is well inside the 5 s retry window, so a result of 0 shows that the library
        // kept trying after the first busy answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        exec("commit");
    });
    EXPECT_EQ(hwinfo_clear_bios_in_db(), 0);
    release.join();
    EXPECT_EQ(rows("select devType from hwinfo_equipment_info"), "psu;");
}

} // namespace
