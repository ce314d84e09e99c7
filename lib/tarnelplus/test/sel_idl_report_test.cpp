// selAndIdlReport towards the logging service stand-in on a private bus,
// and the argument list it reads.
#include "../src/report_args.hpp"
#include "platform/logging_standin.hpp"
#include "report_connection.hpp"
#include "tarnelplus/event_report.hpp"
#include "testbench/addressed_signals.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/capture.hpp"
#include "testbench/child.hpp"
#include "testbench/heap_walks.hpp"
#include "testbench/testbench.hpp"

#include <chrono>
#include <gmock/gmock.h>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using platform::LogEntry;
using platform::LoggingStandin;
using testbench::StderrCapture;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string discrete = "xyz.openbmc_project.DiscreteSensor.Error.status";

// fill_iovec_sprintf over a real variable argument list.
std::vector<std::string> items(const char* first, ...)
{
    va_list args;
    va_start(args, first);
    auto out = tarnelplus::fill_iovec_sprintf(first, args);
    va_end(args);
    return out;
}

TEST(ReportArgs, EachPairTakesTheTypeItsConversionNames)
{
    long big = 1L << 40;
    EXPECT_EQ(items("a=%s", "text", "b=%d", -5, "c=%u", 7u, "d=%x", 255,
                    "e=%ld", big, "f=%c", 'z', "g=%05d", 42, "h=%%%s", "p",
                    "i=%lld", 3LL, "j=%zu", size_t{9}, nullptr),
              (std::vector<std::string>{"a=text", "b=-5", "c=7", "d=ff",
                                        "e=1099511627776", "f=z", "g=00042",
                                        "h=%p", "i=3", "j=9"}));
    EXPECT_TRUE(items(nullptr).empty());
}

TEST(ReportArgs, UnsupportedFormatsEndTheList)
{
    for (const char* bad : {"x=%f", "x=%d%d", "x=%*d", "x=%p", "x=", "x=%ls"})
    {
        StderrCapture err;
        EXPECT_EQ(items("a=%d", 1, bad, 2, "b=%d", 3, nullptr),
                  std::vector<std::string>{"a=1"})
            << bad;
        EXPECT_EQ(err.text(),
                  "alarmAndBackToCheck:fill_iovec_sprintf:vasprintf fail.\n");
    }
}

TEST(ReportArgs, KeysMatchOnlyBeforeTheFirstEquals)
{
    using tarnelplus::matchKey;
    using tarnelplus::splitItem;
    EXPECT_EQ(splitItem("name_s=offset=3").key, "name_s");
    EXPECT_EQ(splitItem("name_s=offset=3").value, "offset=3");
    EXPECT_EQ(splitItem("novalue").value, "novalue");
    EXPECT_EQ(matchKey("logtype_s", {"logtype_s", "type_s"}), 0);
    EXPECT_EQ(matchKey("mytype_s", {"logtype_s", "type_s"}), 1);
    EXPECT_EQ(matchKey("other", {"logtype_s", "type_s"}), -1);
    EXPECT_EQ(tarnelplus::lowByte("300"), 44);
    EXPECT_EQ(tarnelplus::lowByte("-1"), 255);
    EXPECT_EQ(tarnelplus::lowByte(" +12abc"), 12);
    EXPECT_EQ(tarnelplus::direction("5"), 1);
    EXPECT_THROW(tarnelplus::lowByte("x1"), std::invalid_argument);
    EXPECT_THROW(tarnelplus::lowByte("99999999999"), std::out_of_range);
}

class SelReport : public testbench::BusTest
{
protected:
    // An assert of offset `offset` of sensor "Raid1" to the event log.
    static int slotReport(int offset)
    {
        return selAndIdlReport("logtype_s=%s", "sel", "type_s=%s", "Slot",
                               "name_s=%s", "Raid1", "sensortype=%d", 33,
                               "offset=%d", offset, "errlvl_s=%s", "Warning",
                               "assert=%d", 0, nullptr);
    }

    // The text of this process's segment as the logging service reads it.
    static std::string ownSegment()
    {
        int id = shmget(static_cast<key_t>(getpid()), 0, 0);
        if (id < 0)
        {
            return "";
        }
        auto* at = static_cast<const char*>(shmat(id, nullptr, SHM_RDONLY));
        std::string text(at);
        shmdt(at);
        return text;
    }
};

TEST_F(SelReport, RaidEventReachesTheEventLog)
{
    LoggingStandin logging(bus);
    EXPECT_EQ(selAndIdlReport("logtype_s=%s", "sel", "type_s=%s",
                              "Slot / Connector", "name_s=%s", "Raid1_Array_0",
                              "sensortype=%d", 33, "offset=%d", 11,
                              "errlvl_s=%s", "Warning", "assert=%d", 0,
                              nullptr),
              1);
    EXPECT_EQ(selAndIdlReport("logtype_s=%s", "sel", "type_s=%s",
                              "Slot / Connector", "name_s=%s", "Raid1_Array_0",
                              "sensortype=%d", 33, "offset=%d", 11,
                              "errlvl_s=%s", "Warning", "assert=%d", 1,
                              nullptr),
              1);
    auto entries = logging.entries();
    ASSERT_EQ(entries.size(), 2u);
    const std::string data = "CALLOUT_DEVICE_PATH=Slot / "
                             "Connector:Raid1_Array_0|SENSOR_DATA=0|SENSOR_"
                             "INFO=0|CALLOUT_IPMI_DISCRETE_SENSOR=33&11";
    EXPECT_EQ(entries[0].method, "CommitWithLvl");
    EXPECT_EQ(entries[0].transactionId, static_cast<uint64_t>(getpid()));
    EXPECT_EQ(entries[0].message, discrete);
    EXPECT_EQ(entries[0].level, 4u);
    EXPECT_EQ(entries[0].shm, data);
    EXPECT_EQ(entries[1].method, "CommitResolvedWithLvl");
    EXPECT_EQ(entries[1].shm, data);
}

// The thread's default connection, held as a caller that uses it itself
// holds it.
using HeldBus = std::unique_ptr<sd_bus, decltype(&sd_bus_unref)>;
HeldBus holdDefaultBus()
{
    sd_bus* raw = nullptr;
    EXPECT_GE(sd_bus_default_system(&raw), 0);
    return {raw, &sd_bus_unref};
}

// A report takes the thread's default connection for its call and lets it
// go: a thread that holds that connection reports through it, one that
// holds none gets a connection for each call, gone with the call.
TEST_F(SelReport, ReportsGoThroughTheThreadsDefaultConnection)
{
    LoggingStandin logging(bus);
    const auto report = [](int offset) { return slotReport(offset); };
    const HeldBus held = holdDefaultBus();
    const std::string mine = testbench::uniqueName(held.get());
    for (int offset = 1; offset <= 2; ++offset)
    {
        EXPECT_EQ(report(offset), 1);
    }
    std::thread other([&] {
        EXPECT_EQ(report(4), 1);
        EXPECT_EQ(report(5), 1);
    });
    other.join();
    EXPECT_EQ(report(6), 1);

    const auto entries = logging.entries();
    ASSERT_EQ(entries.size(), 5u);
    std::vector<std::string> senders;
    for (const auto& e : entries)
    {
        senders.push_back(e.sender);
    }
    EXPECT_THAT(mine, ::testing::StartsWith(":"));
    EXPECT_EQ(senders[0], mine);
    EXPECT_EQ(senders[1], mine);
    EXPECT_EQ(senders[4], mine);
    // The other thread held none: each of its calls had a connection of
    // its own, which went with it.
    EXPECT_NE(senders[2], mine);
    EXPECT_NE(senders[3], mine);
    EXPECT_NE(senders[2], senders[3]);
    EXPECT_TRUE(testbench::waitUntil([&] {
        return !bus.hasOwner(senders[2]) && !bus.hasOwner(senders[3]);
    }));
}

// What the connection of a report reads besides its reply.
struct Arrivals
{
    int addressed = 0;
    int broadcast = 0;
    int called = 0;
    int answered = 0;
};

int onNote(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/)
{
    auto* seen = static_cast<Arrivals*>(userdata);
    ++(sd_bus_message_get_destination(m) != nullptr ? seen->addressed
                                                    : seen->broadcast);
    return 0;
}

int onCall(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/)
{
    ++static_cast<Arrivals*>(userdata)->called;
    return sd_bus_reply_method_return(m, "s", "here");
}

int onAnswer(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/)
{
    if (sd_bus_message_is_method_error(m, nullptr) == 0)
    {
        ++static_cast<Arrivals*>(userdata)->answered;
    }
    return 0;
}

// Runs every message `bus` has read or can read now through its handlers.
void processAll(sd_bus* bus)
{
    while (sd_bus_process(bus, nullptr) > 0)
    {}
}

// The default connection is the caller's: a caller that serves an object
// and a match on it from its own loop (sd_bus_process, sd_bus_wait) gets
// what reached it while a report waited for its answer, after the report.
TEST_F(SelReport, TheCallersOwnConnectionKeepsWhatItReadForItsLoop)
{
    LoggingStandin logging(bus);
    const HeldBus held = holdDefaultBus();
    sd_bus* mine = held.get();
    Arrivals seen;
    sd_bus_slot* raw = nullptr;
    ASSERT_GE(sd_bus_match_signal(mine, &raw, nullptr, "/x", "x.Caller", "Note",
                                  onNote, &seen),
              0);
    tarnel::sd::SlotPtr match(raw);
    ASSERT_GE(sd_bus_add_object(mine, &raw, "/caller", onCall, &seen), 0);
    tarnel::sd::SlotPtr object(raw);
    processAll(mine);

    // Another client sends a signal addressed to the caller, a broadcast
    // one and a method call; the bus daemon has passed them on before the
    // report's call is made, so the call reads them ahead of its answer.
    testbench::BusClient other;
    sd_bus_message* message = nullptr;
    ASSERT_GE(sd_bus_message_new_signal(other.get(), &message, "/x", "x.Caller",
                                        "Note"),
              0);
    tarnel::sd::MessagePtr addressed(message);
    ASSERT_GE(sd_bus_message_set_destination(
                  addressed.get(), testbench::uniqueName(mine).c_str()),
              0);
    ASSERT_GE(sd_bus_send(other.get(), addressed.get(), nullptr), 0);
    ASSERT_GE(sd_bus_emit_signal(other.get(), "/x", "x.Caller", "Note", ""), 0);
    ASSERT_GE(sd_bus_call_method_async(
                  other.get(), &raw, testbench::uniqueName(mine).c_str(),
                  "/caller", "x.Caller", "Where", onAnswer, &seen, ""),
              0);
    tarnel::sd::SlotPtr pending(raw);
    // The daemon handles a client's messages in order.
    tarnel::sd::Error error;
    ASSERT_GE(sd_bus_call_method(
                  other.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus", "GetId", &error, nullptr, ""),
              0);

    EXPECT_EQ(slotReport(1), 1);
    ASSERT_EQ(logging.entries().size(), 1u);
    EXPECT_EQ(logging.entries()[0].sender, testbench::uniqueName(mine));
    EXPECT_GE(testbench::queuedRead(mine), 3u);

    // The caller's loop.
    EXPECT_TRUE(testbench::waitUntil([&] {
        processAll(mine);
        sd_bus_wait(mine, 1000);
        processAll(mine);
        processAll(other.get());
        return seen.addressed == 1 && seen.broadcast == 1 && seen.answered == 1;
    })) << "addressed "
        << seen.addressed << ", broadcast " << seen.broadcast << ", called "
        << seen.called << ", answered " << seen.answered;
    EXPECT_EQ(seen.called, 1);
}

// A forked child cannot use its parent's connection: its report goes
// through one of its own, and the parent's connection stays in use.
TEST_F(SelReport, AForkedChildReportsOnItsOwnConnection)
{
    LoggingStandin logging(bus);
    const auto report = [] { return slotReport(1); };
    const HeldBus held = holdDefaultBus();
    ASSERT_EQ(report(), 1);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0)
    {
        _exit(report() == 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The segment the child's report left.
    if (const int segment = shmget(static_cast<key_t>(child), 0, 0);
        segment >= 0)
    {
        shmctl(segment, IPC_RMID, nullptr);
    }
    EXPECT_EQ(report(), 1);

    const auto entries = logging.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].sender, testbench::uniqueName(held.get()));
    EXPECT_NE(entries[1].sender, entries[0].sender);
    EXPECT_EQ(entries[2].sender, entries[0].sender);
    EXPECT_EQ(entries[1].transactionId, static_cast<uint64_t>(child));
}

TEST_F(SelReport, LevelsAndMessagesByLevelText)
{
    LoggingStandin logging(bus);
    struct Case
    {
        const char* level;
        uint32_t number;
        std::string message;
        std::string dataTail;
    };
    const std::string discreteTail =
        "|SENSOR_DATA=0|SENSOR_INFO=0|CALLOUT_IPMI_DISCRETE_SENSOR=1&2";
    const std::vector<Case> cases = {
        {"Info", 6, discrete, discreteTail},
        {"Warning", 4, discrete, discreteTail},
        {"Critical", 2, discrete, discreteTail},
        {"Nonrecoverable", 2, discrete, discreteTail},
        {"Minor", 0, discrete, discreteTail},
        {"CriticalHigh", 2,
         "xyz.openbmc_project.Sensor.Threshold.Error.CriticalHigh",
         "|SENSOR_DATA=95|SENSOR_THRESH=90"},
        {"WarningLow", 4,
         "xyz.openbmc_project.Sensor.Threshold.Error.WarningLow",
         "|SENSOR_DATA=95|SENSOR_THRESH=90"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(selAndIdlReport("logtype_s=%s", "sel", "type_s=%s", "temp",
                                  "name_s=%s", "CPU0", "sensortype=%d", 1,
                                  "offset=%d", 2, "errlvl_s=%s", c.level,
                                  "param1_s=%s", "90", "param2_s=%s", "95",
                                  nullptr),
                  1);
    }
    auto entries = logging.entries();
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].level);
        EXPECT_EQ(entries[i].level, cases[i].number);
        EXPECT_EQ(entries[i].message, cases[i].message);
        EXPECT_EQ(entries[i].shm,
                  "CALLOUT_DEVICE_PATH=temp:CPU0" + cases[i].dataTail);
    }
}

TEST_F(SelReport, ItemsAreReadByTheirKeys)
{
    LoggingStandin logging(bus);
    // A value that mentions a key is still only a value; the digit of a
    // parameter key does not choose its place; assert=5 is a deassert.
    EXPECT_EQ(selAndIdlReport("mytype_s=%s", "x", "logtype_s=%s", "sel",
                              "name_s=%s", "offset=7", "sensortype=%d", 300,
                              "offset=%d", -1, "errlvl_s=%s", "CriticalHigh",
                              "param2_s=%s", "a", "param1_s=%s", "b",
                              "assert=%d", 5, "unknown=%d", 1, nullptr),
              1);
    // A threshold report without its parameters reads them as "".
    EXPECT_EQ(selAndIdlReport("logtype_s=%s", "sel", "errlvl_s=%s",
                              "WarningHigh", nullptr),
              1);
    auto entries = logging.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].method, "CommitResolvedWithLvl");
    EXPECT_EQ(entries[0].shm, "CALLOUT_DEVICE_PATH=x:offset=7|SENSOR_DATA=b|"
                              "SENSOR_THRESH=a");
    EXPECT_EQ(entries[1].shm, "CALLOUT_DEVICE_PATH=:|SENSOR_DATA=|SENSOR_"
                              "THRESH=");

    // The discrete form shows the numbers as kept (low 8 bits).
    EXPECT_EQ(selAndIdlReport("logtype_s=%s", "sel", "sensortype=%d", 300,
                              "offset=%d", -1, nullptr),
              1);
    EXPECT_EQ(logging.entries().at(2).shm,
              "CALLOUT_DEVICE_PATH=:|SENSOR_DATA=0|SENSOR_INFO=0|CALLOUT_"
              "IPMI_DISCRETE_SENSOR=44&255");
}

TEST_F(SelReport, SegmentTextIsBoundedTo511Bytes)
{
    LoggingStandin logging(bus);
    std::string name(600, 'n');
    EXPECT_EQ(selAndIdlReport("logtype_s=%s", "sel", "name_s=%s", name.c_str(),
                              nullptr),
              1);
    auto entries = logging.entries();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].shm.has_value());
    EXPECT_EQ(entries[0].shm->size(), 511u);
    EXPECT_EQ(*entries[0].shm, ("CALLOUT_DEVICE_PATH=:" + name).substr(0, 511));
    EXPECT_EQ(ownSegment().size(), 511u);
}

TEST_F(SelReport, RefusalsAreTriedTenTimes)
{
    StderrCapture err;
    {
        LoggingStandin logging(bus, {0, 0, 1});
        EXPECT_EQ(selAndIdlReport("logtype_s=%s", "sel", nullptr), 1);
        EXPECT_EQ(logging.entries().size(), 3u);
    }
    LoggingStandin refusing(bus, {0});
    EXPECT_EQ(selAndIdlReport("logtype_s=%s", "sel", "type_s=%s", "t",
                              "name_s=%s", "n", nullptr),
              0);
    EXPECT_EQ(refusing.entries().size(), 10u);
    EXPECT_THAT(err.text(),
                HasSubstr("selAndIdlReport:Reporting Failure:logtype=sel,"
                          "type=t,name=n,assert=0.\n"));
}

TEST_F(SelReport, UnknownLogTypeSendsNothingAndSucceeds)
{
    LoggingStandin logging(bus);
    StderrCapture err;
    EXPECT_EQ(selAndIdlReport("logtype_s=%s", "syslog", nullptr), 1);
    EXPECT_EQ(selAndIdlReport("logtype_s=%s", "", nullptr), 1);
    EXPECT_EQ(
        selAndIdlReport("logtype_s=%s", "sys\nlog", "type_s=%s", "t", nullptr),
        1);
    EXPECT_THAT(logging.entries(), IsEmpty());
    EXPECT_EQ(err.text(), "");
}

TEST_F(SelReport, TextsArePrintedEscapedOnOneLine)
{
    // No logging service: the failure line names the caller's texts.
    StderrCapture err;
    EXPECT_EQ(selAndIdlReport("logtype_s=%s", "sel", "type_s=%s", "t\x1b[2J",
                              "name_s=%s", "n\r", nullptr),
              0);
    EXPECT_THAT(err.text(),
                HasSubstr("selAndIdlReport:Reporting Failure:logtype=sel,"
                          "type=t\\x1b[2J,name=n\\r,assert=0.\n"));
}

TEST_F(SelReport, AllWithoutTheFaultLogManager)
{
    LoggingStandin logging(bus);
    StderrCapture err;
    EXPECT_EQ(
        selAndIdlReport("logtype_s=%s", "all", "errlvl_s=%s", "Info", nullptr),
        0);
    std::string text = err.text();
    EXPECT_EQ(logging.entries().size(), 1u);
    std::size_t fails = 0;
    for (auto pos = text.find("report_idl:catch Failed to get "
                              "xyz.openbmc_project.Idl.");
         pos != std::string::npos; pos = text.find("report_idl:catch", pos + 1))
    {
        ++fails;
    }
    EXPECT_EQ(fails, 10u) << text;
    EXPECT_THAT(text, HasSubstr("selAndIdlReport:sel Reporting Success"));
    EXPECT_THAT(text,
                HasSubstr("selAndIdlReport:Reporting Failure:logtype=all,"));
}

TEST_F(SelReport, NoItemsAskTheFaultLogManagerForTheLogType)
{
    // No fault log manager: the log type reads as "idl", which fails.
    StderrCapture err;
    EXPECT_EQ(selAndIdlReport(nullptr), 0);
    std::string text = err.text();
    EXPECT_THAT(text, HasSubstr("get_report_logType : Failed to get "
                                "xyz.openbmc_project.Idl.LogType.\n"));
    EXPECT_THAT(text,
                HasSubstr("selAndIdlReport:Reporting Failure:logtype=idl,type=,"
                          "name=,assert=0.\n"));
}

TEST_F(SelReport, NumbersThatAreNotNumbersThrow)
{
    LoggingStandin logging(bus);
    EXPECT_THROW(
        selAndIdlReport("logtype_s=%s", "sel", "offset=%s", "x", nullptr),
        std::invalid_argument);
    EXPECT_THAT(logging.entries(), IsEmpty());
}

TEST_F(SelReport, ConfirmationCounting)
{
    LoggingStandin logging(bus);
    auto report = [](int assert) {
        return selAndIdlReport(
            "logtype_s=%s", "sel", "name_s=%s", "fan1", "sensortype=%d", 4,
            "offset=%d", 1, "confirmcount=%d", 2, "assert=%d", assert, nullptr);
    };
    StderrCapture err;
    EXPECT_EQ(report(0), 0); // first sighting
    EXPECT_EQ(report(0), 0); // counts 1 -> 0
    EXPECT_EQ(logging.entries().size(), 0u);
    EXPECT_EQ(report(0), 1); // confirmed
    EXPECT_EQ(report(0), 1); // still confirmed
    // The deassert starts its own count and clears the assert's.
    EXPECT_EQ(report(1), 0);
    EXPECT_EQ(report(0), 0);
    EXPECT_EQ(logging.entries().size(), 2u);
    EXPECT_THAT(err.text(), HasSubstr("selAndIdlReport: sensorName=:fan1,"
                                      "eventcode=260,count=1.\n"));
}

TEST_F(SelReport, ConfirmationRestartsAfterFiveQuietSeconds)
{
    LoggingStandin logging(bus);
    auto report = [] {
        return selAndIdlReport("logtype_s=%s", "sel", "name_s=%s", "fan2",
                               "confirmcount=%d", 1, nullptr);
    };
    EXPECT_EQ(report(), 0);
    // Six seconds are at least five whole seconds on the wall clock.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(report(), 0); // a new first sighting
    EXPECT_EQ(report(), 1);
    EXPECT_EQ(logging.entries().size(), 1u);
}

} // namespace

namespace
{

// A fault log manager that only serves LogType, with a value of any type.
platform::Standin logTypeServer(const nlohmann::json& property)
{
    nlohmann::json description = {
        {"service", "xyz.openbmc_project.Idl"},
        {"objects",
         {{"/xyz/openbmc_project/idl",
           {{"xyz.openbmc_project.Idl.LogType",
             {{"properties", {{"LogType", property}}}}}}}}}};
    return platform::Standin({.inlined = {description}});
}

TEST_F(SelReport, LogTypeOfTheFaultLogManagerPicksTheRoute)
{
    LoggingStandin logging(bus);
    {
        auto idl = logTypeServer("sel");
        EXPECT_EQ(selAndIdlReport("name_s=%s", "a", nullptr), 1);
        EXPECT_EQ(logging.entries().size(), 1u);
    }
    {
        // A type the fault log manager took as it was written reaches
        // nobody, and that is no failure.
        auto idl = logTypeServer("none");
        EXPECT_EQ(selAndIdlReport("name_s=%s", "b", nullptr), 1);
        EXPECT_EQ(logging.entries().size(), 1u);
    }
    // A LogType that is not a string reads as "", the same.
    auto idl = logTypeServer({{"sig", "u"}, {"value", 3}});
    StderrCapture err;
    EXPECT_EQ(selAndIdlReport("name_s=%s", "c", nullptr), 1);
    EXPECT_EQ(logging.entries().size(), 1u);
    EXPECT_EQ(err.text(), "");
}

// A fault log manager stand-in that answers Commit with `answers` and
// serves LogType "idl".
platform::Standin commitServer(const std::vector<uint32_t>& answers)
{
    nlohmann::json replies = nlohmann::json::array();
    for (uint32_t a : answers)
    {
        replies.push_back({{"reply", {a}}});
    }
    nlohmann::json description = {
        {"service", "xyz.openbmc_project.Idl"},
        {"objects",
         {{"/xyz/openbmc_project/idl",
           {{"xyz.openbmc_project.Idl.LogType",
             {{"properties", {{"LogType", "idl"}}}}}}},
          {"/xyz/openbmc_project/idl/internal/manager",
           {{"xyz.openbmc_project.Idl.Internal.Manager",
             {{"methods",
               {{"Commit",
                 {{"in", "usssbas"},
                  {"out", "u"},
                  {"replies", replies}}}}}}}}}}}};
    return platform::Standin({.inlined = {description}});
}

TEST_F(SelReport, CommitCarriesTheEventAsTheFaultLogManagerReadsIt)
{
    auto idl = commitServer({5});
    // Event data 3 of 128 or more already sets bit 31: a deassert keeps it
    // set (OR), it does not carry out of the word.
    for (int gone : {0, 1})
    {
        EXPECT_EQ(selAndIdlReport("type_s=%s", "Slot / Connector", "name_s=%s",
                                  "Raid1_Array_0", "sensortype=%d", 33,
                                  "offset=%d", 11, "eventdata2=%d", 2,
                                  "eventdata3=%d", 200, "errlvl_s=%s",
                                  "Warning", "param1_s=%s", "p1", "param2_s=%s",
                                  "p2", "assert=%d", gone, nullptr),
                  1);
    }
    EXPECT_EQ(selAndIdlReport("name_s=%s", "x", "sensortype=%d", 33,
                              "offset=%d", 11, "assert=%d", 1, nullptr),
              1);
    auto calls =
        idl.calls("xyz.openbmc_project.Idl.Internal.Manager", "Commit");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, nlohmann::json::parse(
                                 R"([3355577121, "Slot / Connector",
                                     "Raid1_Array_0", "Warning", false,
                                     ["p1", "p2"]])"));
    EXPECT_EQ(calls[1].args.at(0).get<uint32_t>(), 0xC8020B21u);
    EXPECT_EQ(calls[1].args.at(4), true);
    EXPECT_EQ(calls[2].args,
              nlohmann::json::parse(R"([2147486497, "", "x", "", true, []])"));
}

TEST_F(SelReport, FaultLogAnswerZeroIsTriedTenTimes)
{
    StderrCapture err;
    {
        auto idl = commitServer({0, 0, 1});
        EXPECT_EQ(selAndIdlReport("name_s=%s", "a", nullptr), 1);
        EXPECT_EQ(idl.calls("", "Commit").size(), 3u);
    }
    auto refusing = commitServer({0});
    EXPECT_EQ(selAndIdlReport("type_s=%s", "t", "name_s=%s", "b", nullptr), 0);
    EXPECT_EQ(refusing.calls("", "Commit").size(), 10u);
    EXPECT_EQ(err.count("selAndIdlReport:Reporting Failure:logtype=idl,"
                        "type=t,name=b,assert=0.\n"),
              1)
        << err.text();
}

// An ordinary report frees nothing of its caller's: the connection the
// caller holds keeps what it read for the caller's loop, and one made for
// the report reads nothing but its answers and the bus daemon's
// NameAcquired. The report walks no heap for it (a malloc_trim takes from
// microseconds to tens of milliseconds, by the caller's heap).
TEST_F(SelReport, AnOrdinaryReportWalksNoHeap)
{
    LoggingStandin logging(bus);
    auto idl = commitServer({5});
    struct Case
    {
        const char* name;
        // nullptr: the fault log manager's ("idl").
        const char* logtype;
        // The caller holds its default connection, with this many signals
        // others sent it read by the report's call.
        bool holds;
        int signals;
    };
    const Case cases[] = {
        {"sel", "sel", false, 0},
        {"sel, held", "sel", true, 0},
        {"sel, held, signals for the caller", "sel", true, 3},
        {"all", "all", false, 0},
        {"all, held", "all", true, 0},
        {"no log type", nullptr, false, 0},
        {"no log type, held", nullptr, true, 0},
    };
    StderrCapture err;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A caller's connection before its loop's first turn: the bus
        // daemon's NameAcquired not yet dispatched.
        HeldBus held(nullptr, &sd_bus_unref);
        if (c.holds)
        {
            held = holdDefaultBus();
            testbench::sendAddressedSignals(testbench::uniqueName(held.get()),
                                            c.signals, 16);
        }
        const testbench::HeapWalkCount walks;
        EXPECT_EQ(c.logtype != nullptr
                      ? selAndIdlReport("logtype_s=%s", c.logtype, "name_s=%s",
                                        c.name, nullptr)
                      : selAndIdlReport("name_s=%s", c.name, nullptr),
                  1);
        EXPECT_EQ(walks.trims(), 0);
        if (c.holds)
        {
            EXPECT_GE(testbench::queuedRead(held.get()),
                      static_cast<std::uint64_t>(c.signals) + 1);
        }
    }
    EXPECT_EQ(logging.entries().size(), 5U);
    EXPECT_EQ(idl.calls("", "Commit").size(), 4U);
}

// The text of an event-log report.
std::string discreteText(const std::string& name)
{
    return "CALLOUT_DEVICE_PATH=Slot:" + name +
           "|SENSOR_DATA=0|SENSOR_INFO=0|CALLOUT_IPMI_DISCRETE_SENSOR=33&11";
}

int namedReport(const std::string& name)
{
    return selAndIdlReport("logtype_s=%s", "sel", "type_s=%s", "Slot",
                           "name_s=%s", name.c_str(), "sensortype=%d", 33,
                           "offset=%d", 11, "errlvl_s=%s", "Warning", nullptr);
}

// An alarm and the text it puts in the segment.
int namedAlarm(const std::string& name)
{
    return alarmAndBackToCheck("errlvl=%d", 4, "sensorname=%s", name.c_str(),
                               "ipmiinfo=%s", "33&11", nullptr);
}

std::string alarmText(const std::string& name)
{
    return "CALLOUT_DEVICE_PATH=" + name +
           "|SENSOR_DATA=|SENSOR_INFO=|CALLOUT_IPMI_DISCRETE_SENSOR=33&11";
}

// The process's one segment carries each report's text to the logging
// service: threads that report at once each get their own text there,
// whether each holds its default connection or each report has one made
// for it, and whether they report sensor events or alarms.
TEST_F(SelReport, ThreadsReportingAtOnceEachGetTheirOwnText)
{
    constexpr int threads = 8;
    constexpr int reportsEach = 10;
    struct Case
    {
        const char* name;
        bool holds;
        // The odd threads report alarms.
        bool alarms;
    };
    const Case cases[] = {
        {"a connection per report", false, false},
        {"each thread holds its connection", true, false},
        {"sensor events and alarms", false, true},
    };
    StderrCapture err;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoggingStandin logging(bus);
        const auto reportName = [](int t, int r) {
            return "t" + std::to_string(t) + "r" + std::to_string(r);
        };
        std::vector<std::string> expected;
        {
            std::latch start(threads);
            std::vector<std::jthread> reporters;
            for (int t = 0; t < threads; ++t)
            {
                const bool alarm = c.alarms && t % 2 == 1;
                for (int r = 0; r < reportsEach; ++r)
                {
                    expected.push_back(alarm ? alarmText(reportName(t, r))
                                             : discreteText(reportName(t, r)));
                }
                reporters.emplace_back([&, t, alarm] {
                    const HeldBus held = c.holds
                                             ? holdDefaultBus()
                                             : HeldBus(nullptr, &sd_bus_unref);
                    start.arrive_and_wait();
                    for (int r = 0; r < reportsEach; ++r)
                    {
                        EXPECT_EQ(alarm ? namedAlarm(reportName(t, r))
                                        : namedReport(reportName(t, r)),
                                  1);
                    }
                });
            }
        }
        std::vector<std::string> texts;
        for (const LogEntry& e : logging.entries())
        {
            texts.push_back(e.shm.value_or("(no segment)"));
        }
        EXPECT_THAT(texts, ::testing::UnorderedElementsAreArray(expected));
    }
}

// Threads that report at once to a logging service that does not answer
// each give up after their own tries (10, 20 ms apart, each bounded by the
// bus call timeout), whatever the others do: none waits through another
// thread's tries as well (5 threads would then each wait for up to 50).
TEST_F(SelReport, EachThreadGivesUpWithinItsOwnTriesWhileTheServiceHangs)
{
    using std::chrono::steady_clock;
    constexpr int threads = 5;
    constexpr int tries = 10;
    constexpr std::chrono::milliseconds pause{20};
    constexpr std::chrono::milliseconds callTimeout{500};
    // A thread's own tries, and room for five more (connecting, a loaded
    // machine): short of the tries of even two threads.
    constexpr auto bound = (tries + 5) * (callTimeout + pause);
    LoggingStandin logging(bus);
    const testbench::ScopedEnv timeout("SYSTEMD_BUS_TIMEOUT", "500ms");
    StderrCapture err;
    std::vector<steady_clock::duration> took(threads);
    {
        auto still = logging.holdStill();
        std::latch start(threads);
        std::vector<std::jthread> reporters;
        for (int t = 0; t < threads; ++t)
        {
            reporters.emplace_back([&, t] {
                start.arrive_and_wait();
                const auto begun = steady_clock::now();
                EXPECT_EQ(namedReport("t" + std::to_string(t)), 0);
                took[t] = steady_clock::now() - begun;
            });
        }
    }
    for (int t = 0; t < threads; ++t)
    {
        EXPECT_LE(took[t], bound)
            << "thread " << t << " took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took[t])
                   .count()
            << " ms";
    }
    // Every try of every thread was made, and failed.
    EXPECT_EQ(err.count("report_log:catch Failed to get "
                        "xyz.openbmc_project.Logging.\n"),
              threads * tries);
    EXPECT_EQ(err.count("selAndIdlReport:Reporting Failure:logtype=sel,"),
              threads);
}

// The call timeout bounds a try, whatever the connection's timeout is: an
// endless one (sd-bus's "infinity") or one beyond what a clock counts in
// nanoseconds sets no end, and the report goes through.
TEST_F(SelReport, ReportsGoThroughWithAnEndlessCallTimeout)
{
    LoggingStandin logging(bus);
    for (const char* timeout : {"infinity", "1000y"})
    {
        SCOPED_TRACE(timeout);
        const testbench::ScopedEnv endless("SYSTEMD_BUS_TIMEOUT", timeout);
        EXPECT_EQ(namedReport(timeout), 1);
    }
    std::vector<std::string> texts;
    for (const LogEntry& e : logging.entries())
    {
        texts.push_back(e.shm.value_or("(no segment)"));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{discreteText("infinity"),
                                               discreteText("1000y")}));
}

// A thread forks while another is inside its event-log call (the logging
// service slow to answer): the child, whose segment is its own, reports
// at once, whatever its parent's other threads held at the fork.
TEST_F(SelReport, AChildForkedDuringAnotherThreadsReportReports)
{
    LoggingStandin logging(bus);
    const auto known = testbench::connectionsOfProcess(getpid());
    StderrCapture err;
    std::jthread reporter;
    pid_t child = -1;
    {
        auto still = logging.holdStill();
        reporter = std::jthread([] { EXPECT_EQ(namedReport("parent"), 1); });
        // Its connection is on the bus: the thread is inside its call.
        ASSERT_FALSE(tarnelplus::test::reportConnection(known).empty());
        child =
            testbench::startChild([] { EXPECT_EQ(namedReport("child"), 1); });
    }
    EXPECT_TRUE(testbench::childSucceededWithin(child)) << err.text();
    reporter.join();
    if (const int segment = shmget(static_cast<key_t>(child), 0, 0);
        segment >= 0)
    {
        shmctl(segment, IPC_RMID, nullptr);
    }
    std::vector<std::pair<uint64_t, std::string>> reports;
    for (const LogEntry& e : logging.entries())
    {
        reports.emplace_back(e.transactionId, e.shm.value_or("(no segment)"));
    }
    EXPECT_THAT(
        reports,
        ::testing::UnorderedElementsAre(
            std::pair{static_cast<uint64_t>(getpid()), discreteText("parent")},
            std::pair{static_cast<uint64_t>(child), discreteText("child")}));
}

} // namespace
