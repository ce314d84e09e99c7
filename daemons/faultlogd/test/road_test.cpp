// The road of an event: a reporter (this test, through libtarnelplus)
// raises RAID logical-drive events; faultlogd stores them; the logging
// stand-in receives the event-log entries.
#include "idl_client.hpp"
#include "platform/logging_standin.hpp"
#include "tarnelplus/event_report.hpp"
#include "testbench/capture.hpp"
#include "testbench/testbench.hpp"

#include <gmock/gmock.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using idltest::IdlClient;
using idltest::query;
using platform::LoggingStandin;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Rows = std::vector<std::string>;

// Each case starts its own faultlogd under the testbench root. raidReport and recovery make their
// reports in this process through selAndIdlReport, and dbFile is the table the daemon fills.
class Road : public testbench::BusTest
{
protected:
    // Fails with its output when it does not take its name (the case
    // stops there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult
        startFaultlogd(const std::string& logType)
    {
        // The catalogue is written before the process starts. Its single entry, sensor type 33 and
        // offset 11, is the one raidReport asserts. logtype decides where reports go: in these
        // cases idl stores only, sel logs only, and all does both.
        testbench::writeFile(
            root.at("/var/lib/phosphor-logging/idl_msg_config.json"),
            R"({"idlcap": 2000, "logtype": ")" + logType + R"(",
                "idl": [{"type": 33, "offset": 11,
                         "eninfo": "Array %s degraded",
                         "cninfo": "阵列 %s 降级"}]})");
        faultlogd_ =
            std::make_unique<testbench::Process>(std::vector<std::string>{
                testbench::built("daemons/faultlogd/faultlogd")});
        // The bus name appearing is the sign that the daemon is ready; on a timeout the failure
        // message carries what the daemon printed.
        if (!bus.waitForName("xyz.openbmc_project.Idl"))
        {
            return ::testing::AssertionFailure()
                   << "faultlogd did not take its name:\n"
                   << faultlogd_->output();
        }
        return ::testing::AssertionSuccess();
    }

    // One logical-drive report as the RAID manager makes it.
    static int raidReport(int offset, int gone, const char* drive = "0")
    {
        std::string name = std::string("Raid1_Array_") + drive;
        // Key-format and value pairs, ended by nullptr; assert 0 raises the event and 1 clears it.
        // Every report in these cases answers 1.
        return selAndIdlReport("type_s=%s", "Slot / Connector", "name_s=%s",
                               name.c_str(), "sensortype=%d", 33, "offset=%d",
                               offset, "errlvl_s=%s", "Warning", "assert=%d",
                               gone, nullptr);
    }

    // A recovery: the three deassert reports.
    static std::vector<int> recovery(const char* drive = "0")
    {
        // Offsets 11, 12 and 13 are all cleared, though each case raises only one of them per
        // drive, so two of the three clears are refusals.
        return {raidReport(11, 1, drive), raidReport(12, 1, drive),
                raidReport(13, 1, drive)};
    }

    std::string dbFile() const
    {
        return root.at("/var/lib/phosphor-logging/idls.db");
    }

    std::unique_ptr<testbench::Process> faultlogd_;
};

TEST_F(Road, RaidDegradeAndRecoveryInTheFaultLog)
{
    ASSERT_TRUE(startFaultlogd("idl"));
    LoggingStandin logging(bus);
    IdlClient idl;
    testbench::StderrCapture err;

    EXPECT_EQ(raidReport(11, 0), 1); // degraded: record 1
    EXPECT_EQ(raidReport(11, 0), 1); // repeat: refused, answered 1
    EXPECT_EQ(recovery(), (std::vector<int>{1, 1, 1}));

    // Only two rows: the repeated assert and the two surplus deasserts store nothing. The clearing
    // row has the 0x80000000 bit set on its event code and WEBRES 1; the raising row has WEBRES 2.
    EXPECT_EQ(query(dbFile(), "select ID, printf('%x', EVT), NAME, SEV, WEBRES "
                              "from tblidl order by ID"),
              (Rows{"1|b21|Raid1_Array_0|Warning|2",
                    "2|80000b21|Raid1_Array_0|Warning|1"}));
    // The identifiers reported to the client match the stored rows, in order.
    EXPECT_EQ(idl.asserted(), (std::vector<uint32_t>{1, 2}));
    std::string out = faultlogd_->output();
    EXPECT_THAT(out,
                HasSubstr("repeated alarm reporting, type = Slot / Connector, "
                          "name = Raid1_Array_0."));
    // The surplus deasserts of offsets 12 and 13 are refused.
    EXPECT_EQ(testbench::occurrences(out, "no assert but report deassert"), 2)
        << out;
    // A refusal counts as delivered: every report succeeded at once.
    std::string text = err.text();
    // The event code is the clearing row's 0x80000b21 printed as a signed 32-bit number:
    // 2147486497 − 4294967296 = −2147480799.
    EXPECT_THAT(text,
                HasSubstr("selAndIdlReport:idl Reporting Success:eventcode="
                          "-2147480799,type=Slot / Connector,name=Raid1_Array_"
                          "0,assert=1.\n"));
    EXPECT_THAT(text, Not(HasSubstr("report_idl:catch")));
    // Nothing went to the event log.
    EXPECT_THAT(logging.entries(), IsEmpty());

    // The catalogue text of the record, in both directions.
    EXPECT_EQ(query(dbFile(), "select b.ENINFO from tblidl a join tblidlmsg b "
                              "on a.EVT=b.EVT order by a.ID"),
              (Rows{"Array %s degraded", "Array %s degraded"}));

    // A second drive goes offline and comes back.
    EXPECT_EQ(raidReport(12, 0, "1"), 1);
    EXPECT_EQ(recovery("1"), (std::vector<int>{1, 1, 1}));
    // The second drive's identifiers continue at 3 and 4, after the first drive's two rows.
    EXPECT_EQ(query(dbFile(), "select ID, printf('%x', EVT), WEBRES from "
                              "tblidl where NAME='Raid1_Array_1' order by ID"),
              (Rows{"3|c21|2", "4|80000c21|1"}));
    EXPECT_EQ(idl.asserted(), (std::vector<uint32_t>{1, 2, 3, 4}));
}

// With logtype sel the reports reach only the event log. After setLogType("all") they reach both,
// so the entries are the two sel ones followed by the two all ones.
TEST_F(Road, LogTypeRoutesEachReport)
{
    ASSERT_TRUE(startFaultlogd("sel"));
    LoggingStandin logging(bus);
    IdlClient idl;
    // The data the log receives for every RAID report: the callout built from type and name, then
    // the sensor type and offset joined by &.
    const std::string data = "CALLOUT_DEVICE_PATH=Slot / Connector:Raid1_"
                             "Array_0|SENSOR_DATA=0|SENSOR_INFO=0|CALLOUT_"
                             "IPMI_DISCRETE_SENSOR=33&11";

    EXPECT_EQ(raidReport(11, 0), 1);
    EXPECT_EQ(raidReport(11, 1), 1);
    EXPECT_THAT(query(dbFile(), "select ID from tblidl"), IsEmpty());

    // LogType is read on every report.
    idl.setLogType("all");
    EXPECT_EQ(raidReport(11, 0), 1);
    EXPECT_EQ(raidReport(11, 1), 1);
    EXPECT_EQ(query(dbFile(), "select ID, WEBRES from tblidl order by ID"),
              (Rows{"1|2", "2|1"}));

    auto entries = logging.entries();
    ASSERT_EQ(entries.size(), 4u);
    // A raise commits with CommitWithLvl and a clear with CommitResolvedWithLvl. The transaction
    // is this process's pid, since the report is made here, and Warning maps to level 4.
    const char* methods[] = {"CommitWithLvl", "CommitResolvedWithLvl",
                             "CommitWithLvl", "CommitResolvedWithLvl"};
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].method, methods[i]);
        EXPECT_EQ(entries[i].transactionId, static_cast<uint64_t>(getpid()));
        EXPECT_EQ(entries[i].message,
                  "xyz.openbmc_project.DiscreteSensor.Error.status");
        EXPECT_EQ(entries[i].level, 4u);
        EXPECT_EQ(entries[i].shm, data);
    }

    // The levels on the way to the event log.
    idl.setLogType("sel");
    // These reports have no assert key; each adds one log entry, with Info giving level 6 and both
    // Critical and Nonrecoverable giving level 2.
    for (const char* level : {"Info", "Critical", "Nonrecoverable"})
    {
        EXPECT_EQ(selAndIdlReport("type_s=%s", "power", "name_s=%s", "PSU0",
                                  "sensortype=%d", 8, "offset=%d", 1,
                                  "errlvl_s=%s", level, nullptr),
                  1);
    }
    entries = logging.entries();
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[4].level, 6u);
    EXPECT_EQ(entries[5].level, 2u);
    EXPECT_EQ(entries[6].level, 2u);

    // A log type that names no log is taken; reports then go nowhere, and
    // that is no failure.
    idl.setLogType("off");
    // The report still answers 1 but adds no log entry and no row: the table keeps the two rows
    // from the all phase.
    EXPECT_EQ(raidReport(12, 0), 1);
    EXPECT_EQ(logging.entries().size(), 7u);
    EXPECT_EQ(query(dbFile(), "select count(*) from tblidl"), Rows{"2"});
}

// Quotes, double quotes and printf directives in the type, name, severity and first parameter must
// reach the table unchanged. The first four bytes of DATA hold param1 on the raising row and
// nothing on the clearing row.
TEST_F(Road, QuotedTextsTravelByteForByte)
{
    ASSERT_TRUE(startFaultlogd("idl"));
    const char* name = "Raid'1 \"A\" %s %n";
    EXPECT_EQ(selAndIdlReport("type_s=%s", "O'Slot", "name_s=%s", name,
                              "sensortype=%d", 33, "offset=%d", 11,
                              "errlvl_s=%s", "Warn'ing", "param1_s=%s", "it's",
                              "assert=%d", 0, nullptr),
              1);
    EXPECT_EQ(selAndIdlReport("type_s=%s", "O'Slot", "name_s=%s", name,
                              "sensortype=%d", 33, "offset=%d", 11,
                              "errlvl_s=%s", "Warn'ing", "assert=%d", 1,
                              nullptr),
              1);
    EXPECT_EQ(query(dbFile(), "select TYPE, NAME, SEV, WEBRES, cast(substr("
                              "DATA, 1, 4) as text) from tblidl order by ID"),
              (Rows{std::string("O'Slot|") + name + "|Warn'ing|2|it's",
                    std::string("O'Slot|") + name + "|Warn'ing|1|"}));
}

} // namespace
