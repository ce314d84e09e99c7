// arrayd as a process on a private bus, beside the real dbhubd and
// faultlogd, the host-state stand-in, the simulated I2C card and the fake
// vendor libraries.
#pragma once

#include "hwsim/control.hpp"
#include "testbench/capture.hpp"
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>
#include <sqlite3.h>
#include <sstream>
#include <string>
#include <vector>

namespace arraydtest
{

using nlohmann::json;
using testbench::occurrences;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Rows = std::vector<std::string>;
using namespace std::chrono_literals;

// std::getenv gives nullptr for an unset variable; mapping that to an empty string avoids building
// a std::string from a null pointer, so an unset FAKEVENDOR_DIR yields an empty LD_LIBRARY_PATH.
inline std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Rows of an SQLite file as "a|b|c".
inline Rows query(const std::string& file, const std::string& sql)
{
    // Any failure to open the file or prepare the statement gives no rows, so a waitUntil loop
    // polling a fault log that does not exist yet simply keeps waiting. The file is opened
    // read-only, so reading it never writes to faultlogd's database.
    Rows rows;
    sqlite3* db = nullptr;
    // sqlite3_open_v2 can hand back a handle even when it fails, which is why sqlite3_close runs
    // after this if rather than inside it.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) ==
            SQLITE_OK)
        {
            // The loop stops at the first result that is not a row, so an error part-way through
            // returns the rows read so far.
            while (sqlite3_step(statement) == SQLITE_ROW)
            {
                std::string row;
                for (int c = 0; c < sqlite3_column_count(statement); ++c)
                {
                    // A NULL column has no text and is joined as an empty field, so NULL and ''
                    // look the same in the row.
                    const unsigned char* text =
                        sqlite3_column_text(statement, c);
                    row += (c > 0 ? "|" : "") +
                           std::string(text != nullptr
                                           ? reinterpret_cast<const char*>(text)
                                           : "");
                }
                rows.push_back(row);
            }
        }
        // sqlite3_finalize on a null statement does nothing, so this is also reached when prepare
        // failed.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// A card with two disks in one optimal mirror, a BBU and SMART data.
inline json baseScenario()
{
    // DetectsTheCardAndFillsEveryTable expects these values back from the tables. Other cases copy
    // this scenario and edit it, for example erasing disk 1 (sid 3) or changing the array state.
    // The second SMART record, with id 0, is expected to give no row.
    return json::parse(R"({
      "cards": [{
        "model": "AVAGO MegaRAID SAS9361-8i", "fw_version": "4.680.00-8274",
        "nv_data_version": "3.1705.00-0005", "personality_mode": "RAID",
        "fw_pkg_build_version": "24.21.0-0017", "sn": "SK00112233",
        "raid_levels": "0,1,5", "memery_size": 1024,
        "sas_address": "0x500605b00f2d5580", "min_strip_size": 64,
        "max_strip_size": 1024, "device_interface": "SAS-12G",
        "write_policy": "WB", "read_policy": "RA", "bbu_support": 1,
        "bus_id": 3, "temperature": 48, "jbod_enable": 1,
        "raid_health": 1, "bbu_health": 2,
        "disks": [
          {"eid": 8, "sid": 2, "did": 16, "sn": "WD-1", "dev_status": "Onln",
           "module": "WD2004", "vendor": "WDC", "med": "HDD",
           "fw_version": "WH05", "size": 1860, "SeSz": 512,
           "interface": "SAS", "temperature": 30},
          {"eid": 8, "sid": 3, "did": 17, "sn": "WD-2", "dev_status": "Onln",
           "module": "WD2004", "vendor": "WDC", "med": "HDD",
           "fw_version": "WH05", "size": 1860, "SeSz": 512,
           "interface": "SAS", "temperature": 31}
        ],
        "arrays": [
          {"vid": 0, "raid_type": 1, "dgid": 0, "size": 1860,
           "strip_size": 256, "state": "OPTIMAL", "initstate": "Done",
           "name": "system", "members": [[8, 2], [8, 3]]}
        ]
      }],
      "bbus": [{"present": 1, "batteryType": "CVPM02", "voltage": 9400,
                "temperature": 27}],
      "smart": [
        {"cid": 0, "eid": 8, "bus_id": 3, "did": 16, "id": 5, "value": 100,
         "worst": 100, "thresh": 10, "flags": 81, "raw_value": 7},
        {"cid": 0, "eid": 8, "bus_id": 3, "did": 16, "id": 0, "value": 1}
      ]
    })");
}

// SetUp writes every input before any daemon runs, and a case may overwrite those inputs before it
// calls startArrayd. The Daemon members are built with the fixture but are only started by the
// helpers below.
class ArraydTest : public testbench::BusTest
{
protected:
    void SetUp() override
    {
        // Every path goes through root.at, so the files sit under the test's root and not at the
        // real system paths.
        scenarioPath_ = root.at("/tmp/scenario.json");
        callsPath_ = root.at("/tmp/vendor-calls.txt");
        capturePath_ = root.at("/tmp/arrayd.syslog");
        for (const char* dir : {"/var/volatile", "/var/lib/phosphor-logging",
                                "/run", "/tmp", "/usr/sbin", "/usr/share/raid"})
        {
            testbench::makeDirs(root.at(dir));
        }
        // The scenario must exist before arrayd starts, because the fake vendor library reads it
        // through FAKE_RAID_SCENARIO.
        setScenario(baseScenario());
        writeConfig(R"({"read_data_period": 1})");
        // Two I2C channels, 3 and 7, which arrayd writes back as "3, 7" in raidi2cnum.ini. A SMART
        // cycle of 1 makes SMART be read on every collection cycle.
        writeDetectSettings("RAIDCARDI2CCHANNEL=3,7\n"
                            "RAIDCARDSCANHDDSMARTCYCLE=1\n"
                            "RAIDCARDUSERSLOT=0\n"
                            "LASTCONFIGLINE\n");
        // The same device appears at address 1 on both buses, and that address becomes
        // RAIDCARDADDRESS=1 in the detection result.
        writeHardware(json::parse(R"({"buses": {
            "3": [{"addr": 1, "regs": {"0x00": 2}}],
            "7": [{"addr": 1, "regs": {"0x00": 2}}]}})"));
    }

    void TearDown() override
    {
        // Output is dumped only when arrayd was launched (it has a pid) and the case failed, so
        // passing runs stay quiet.
        if (arrayd_.pid() > 0 && HasFailure())
        {
            std::cerr << "--- arrayd output\n" << arrayd_.output();
            std::cerr << "--- arrayd syslog\n" << capture();
        }
    }

    void setScenario(const json& scenario)
    {
        // Replaced whole, so a library call never reads half a file.
        std::string temp = scenarioPath_ + ".new";
        // The temporary name sits in the same directory, so the rename stays on one filesystem and
        // replaces the old file in one step.
        testbench::writeFile(temp, scenario.dump(2));
        std::filesystem::rename(temp, scenarioPath_);
    }
    void writeConfig(const std::string& text)
    {
        testbench::writeFile(root.at("/usr/sbin/raid_cfg.json"), text);
    }
    void writeDetectSettings(const std::string& text)
    {
        testbench::writeFile(root.at("/usr/share/raid/raidi2cdetectconf.ini"),
                             text);
    }
    void writeHardware(const json& description)
    {
        hw_.description() = description;
        hw_.writeDescription();
    }

    // The helpers below that start, stop or wait fail with the reason: a
    // case asserts them (ASSERT_TRUE), so that it stops there rather than
    // going on without the daemon.
    [[nodiscard]] ::testing::AssertionResult startPlatform()
    {
        // standin_ is given the host-state.json description from the source tree. Cases start this
        // before arrayd, because select needs dbhubd's name and arrayd reads the host state.
        return testbench::startAll(
            {{standin_,
              {testbench::sourceDir() +
               "/sim/platform/services/host-state.json"}},
             {dbhubd_},
             {faultlogd_}});
    }

    [[nodiscard]] ::testing::AssertionResult startDbhubd()
    {
        return dbhubd_.start();
    }

    [[nodiscard]] ::testing::AssertionResult stopDbhubd()
    {
        dbhubd_.stop();
        // Checking the name confirms that dbhubd's bus name is really gone, so the cycles a case
        // waits for afterwards run without the database service.
        if (dbhubd_.ownsName())
        {
            return ::testing::AssertionFailure()
                   << "xyz.openbmc_project.data_center is still owned after "
                      "dbhubd stopped";
        }
        return ::testing::AssertionSuccess();
    }

    std::map<std::string, std::string> arraydEnv() const
    {
        // The environment starts from hw_.env() so that arrayd reaches the simulated I2C buses.
        // LD_LIBRARY_PATH points its library loading at the fake vendor libraries.
        auto environment = hw_.env();
        environment["LD_LIBRARY_PATH"] = env("FAKEVENDOR_DIR");
        environment["FAKE_RAID_SCENARIO"] = scenarioPath_;
        environment["FAKE_RAID_CALLS"] = callsPath_;
        environment["TARNEL_LOG_CAPTURE"] = capturePath_;
        environment["TARNEL_ARRAYD_DETECT_PAUSE_MS"] = "10";
        return environment;
    }

    // Starts arrayd and waits for its name.
    [[nodiscard]] ::testing::AssertionResult
        startArrayd(const std::vector<std::string>& args = {"print_on"})
    {
        // The environment is assigned again on every start, so a restarted arrayd gets the same
        // paths.
        arrayd_.env() = arraydEnv();
        // Allows 60 s for arrayd to take its bus name.
        return arrayd_.start(args, 60s);
    }

    // Runs arrayd to its exit; the exit status (-1 on a timeout).
    int runArraydToExit(std::string& output)
    {
        arrayd_.env() = arraydEnv();
        // launch does not wait for the bus name, because these cases expect arrayd to exit without
        // ever taking it.
        arrayd_.launch();
        auto status = arrayd_.wait(30s);
        output = arrayd_.output();
        // The status is empty on a 30 s timeout, and WIFEXITED is false for death by a signal;
        // both cases give -1.
        if (!status || !WIFEXITED(*status))
        {
            return -1;
        }
        return WEXITSTATUS(*status);
    }

    std::string capture() const
    {
        return testbench::readFile(capturePath_);
    }

    // Number of completed collection cycles (arrayd runs with print_on).
    int cycles() const
    {
        // The whole capture file is read again on each call, so the count covers every cycle since
        // arrayd started.
        return occurrences(capture(), "Processer end 0");
    }

    // Waits until `n` more cycles have completed.
    [[nodiscard]] ::testing::AssertionResult waitCycles(int n)
    {
        // The target is counted from the current total, so cycles that finished before this call
        // do not count toward n.
        int target = cycles() + n;
        if (testbench::waitUntil([&] { return cycles() >= target; }))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no cycle; arrayd output:\n"
                                             << arrayd_.output();
    }

    int vendorCalls() const
    {
        // Counts newline characters, that is, one per complete line the fake library wrote; a last
        // line without a newline is not counted.
        return occurrences(testbench::readFile(callsPath_), "\n");
    }

    // dbhubd's select on "memery": one "a|b|c" text per row.
    Rows select(const std::string& table, const std::vector<std::string>& cols,
                const std::string& condition = "")
    {
        // A fresh connection is opened for every call, so the fixture holds no bus state between
        // calls.
        auto connection = sdbus::createSystemBusConnection();
        auto proxy =
            sdbus::createProxy(*connection, "xyz.openbmc_project.data_center",
                               "/xyz/openbmc_project/data_center");
        std::string reply;
        try
        {
            proxy->callMethod("select")
                .onInterface("xyz.openbmc_project.data_center.db_operate")
                .withArguments(std::string("memery"), table, cols, condition)
                .storeResultsTo(reply);
        }
        catch (const sdbus::Error& e)
        {
            // A table not (yet) created has no rows.
            if (e.getMessage().find("no such table") != std::string::npos)
            {
                return {};
            }
            // Any other bus error is rethrown, so the case fails with dbhubd's message.
            throw;
        }
        Rows rows;
        // Parsing with exceptions turned off turns a malformed reply into a discarded value, which
        // the is_object check below then reports.
        json parsed = json::parse(reply, nullptr, false);
        if (!parsed.is_object() || !parsed["data"].is_array())
        {
            ADD_FAILURE() << "select " << table << ": " << reply;
            return rows;
        }
        for (const json& item : parsed["data"])
        {
            std::string row;
            for (std::size_t c = 0; c < cols.size(); ++c)
            {
                const json& value = item[cols[c]];
                // Strings are taken raw and everything else is dumped as JSON, so
                // {"cid":0,"model":"X"} with cols {cid, model} gives "0|X", and a JSON null would
                // show as "null".
                row += (c > 0 ? "|" : "") + (value.is_string()
                                                 ? value.get<std::string>()
                                                 : value.dump());
            }
            rows.push_back(row);
        }
        return rows;
    }

    // dbhubd's execSql on "memery"; -6 for an error reply.
    int execSql(const std::string& statement)
    {
        auto connection = sdbus::createSystemBusConnection();
        auto proxy =
            sdbus::createProxy(*connection, "xyz.openbmc_project.data_center",
                               "/xyz/openbmc_project/data_center");
        // -6 is only this helper's marker for an error reply; ADD_FAILURE has already failed the
        // case, but the caller still goes on.
        std::int32_t result = 0;
        try
        {
            proxy->callMethod("execSql")
                .onInterface("xyz.openbmc_project.data_center.db_operate")
                .withArguments(std::string("memery"), statement)
                .storeResultsTo(result);
        }
        catch (const sdbus::Error& e)
        {
            ADD_FAILURE() << statement << ": " << e.getMessage();
            return -6;
        }
        return result;
    }

    // Sets a property of the host-state stand-in (emits PropertiesChanged).
    void setHostProperty(const std::string& path, const std::string& iface,
                         const std::string& property, const std::string& value)
    {
        auto connection = sdbus::createSystemBusConnection();
        auto proxy = sdbus::createProxy(*connection,
                                        "xyz.openbmc_project.State.Host", "/");
        // The property value is sent as JSON text, so json(value).dump() wraps the state name in
        // quotes.
        proxy->callMethod("SetProperty")
            .onInterface("xyz.openbmc_project.Tarnel.Standin")
            .withArguments(path, iface, property, json(value).dump());
    }

    void setHostState(const std::string& state)
    {
        // The state is a suffix, so "Off" becomes "xyz.openbmc_project.State.Host.HostState.Off".
        setHostProperty("/xyz/openbmc_project/state/host0",
                        "xyz.openbmc_project.State.Host", "CurrentHostState",
                        "xyz.openbmc_project.State.Host.HostState." + state);
    }

    std::string idlFile() const
    {
        // faultlogd's SQLite file; cases read its tblidl table with query().
        return root.at("/var/lib/phosphor-logging/idls.db");
    }

    std::string scenarioPath_;
    std::string callsPath_;
    std::string capturePath_;
    // hw_ keeps its description under the root's /tmp; the environment it gives arrayd comes from
    // hw_.env().
    hwsim::Control hw_{root.at("/tmp")};
    // Each Daemon pairs a built binary with the bus name that its start waits for.
    testbench::Daemon standin_{
        testbench::built("sim/platform/platform-standin"),
        "xyz.openbmc_project.State.Host"};
    testbench::Daemon dbhubd_{testbench::built("daemons/dbhubd/dbhubd"),
                              "xyz.openbmc_project.data_center"};
    testbench::Daemon faultlogd_{
        testbench::built("daemons/faultlogd/faultlogd"),
        "xyz.openbmc_project.Idl"};
    testbench::Daemon arrayd_{testbench::built("daemons/arrayd/arrayd"),
                              "xyz.openbmc_project.arrayd"};
};

} // namespace arraydtest
