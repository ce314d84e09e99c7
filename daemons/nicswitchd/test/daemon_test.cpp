// nicswitchd as a process on a private bus: the driver files are plain
// files under a temporary root, the periods shortened. A poll is seen by
// its seven PropertiesChanged signals (ready driver) or by the "Ncsi Sys
// file clear" entry of a file left out on purpose (driver not ready).
#include "tarnel/logging.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/capture.hpp"
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <chrono>
#include <climits>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Names and paths as the daemon uses them; the two paths are resolved under the test root with
// root.at before use.
constexpr const char* service = "xyz.openbmc_project.failover";
constexpr const char* path = "/xyz/openbmc_project/failover";
constexpr const char* iface = "xyz.openbmc_project.failover.status";
constexpr const char* configFile = "/etc/systemd/network/failoverConf.json";
constexpr const char* driverDir = "/proc/sys/tarnel/ncsi";

// The exact text the daemon saves, e.g. configText(false, 2) gives "{\n    \"enable\": false,\n
// \"preferrChannel\": 2\n}", so equality also checks the layout and the missing final newline.
std::string configText(bool enable, int channel)
{
    return std::string("{\n    \"enable\": ") + (enable ? "true" : "false") +
           ",\n    \"preferrChannel\": " + std::to_string(channel) + "\n}";
}

// Counts the PropertiesChanged signals of the failover object.
class SignalCounter
{
public:
    explicit SignalCounter(testbench::BusClient& bus) : bus_(bus)
    {
        sd_bus_slot* slot = nullptr;
        // Matches on sender, object path, interface and member, so only the failover object's
        // PropertiesChanged signals are counted.
        sd_bus_match_signal(bus_.get(), &slot, service, path,
                            "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", &SignalCounter::on, this);
        slot_.reset(slot);
    }
    size_t count()
    {
        // The callback only runs while the bus is processed, so each count() first handles what
        // has arrived.
        bus_.process();
        return count_;
    }
    // Waits until `more` signals have come after the ones seen so far.
    bool waitForMore(size_t more)
    {
        // The target starts from the signals counted so far, e.g. with 14 counted, waitForMore(7)
        // waits for the total to reach 21.
        const size_t target = count() + more;
        return testbench::waitUntil([&] { return count() >= target; });
    }

private:
    static int on(sd_bus_message*, void* self, sd_bus_error*)
    {
        ++static_cast<SignalCounter*>(self)->count_;
        return 0;
    }

    testbench::BusClient& bus_;
    tarnel::sd::SlotPtr slot_;
    size_t count_ = 0;
};

class Nicswitchd : public testbench::BusTest
{
protected:
    Nicswitchd()
    {
        // Only the directory is made; the configuration file itself is missing unless a test
        // writes or replaces it.
        testbench::makeDirs(root.at("/etc/systemd/network"));
    }

    // Writes a ready driver whose texts differ from the daemon's initial "0" except packageID and
    // preferrChannel; `files` overrides texts by name, and "<absent>" leaves that file out, e.g.
    // {{"interfaceName", "<absent>"}} makes every reading pass journal "Ncsi Sys file clear".
    void writeDriver(std::map<std::string, std::string> files)
    {
        std::map<std::string, std::string> all = {
            {"channelCount", "2"},   {"channelLinkStat", "3"},
            {"currentChannel", "1"}, {"failoverEnable", "1"},
            {"initComplete", "1"},   {"interfaceName", "eth0"},
            {"packageID", "0"},      {"preferrChannel", "0"}};
        for (auto& [name, text] : files)
        {
            all[name] = text;
        }
        for (const auto& [name, text] : all)
        {
            if (text != "<absent>")
            {
                testbench::writeFile(driver(name), text);
            }
        }
    }
    // Starts the daemon and waits until its object answers (it requests
    // its name first).
    [[nodiscard]] ::testing::AssertionResult start()
    {
        auto started = daemon.start();
        if (started && !testbench::waitUntil([&] {
                try
                {
                    client.getString(service, path, iface, "interfaceName");
                    return true;
                }
                catch (const testbench::BusError&)
                {
                    // A BusError means the object is not answering yet; other exceptions escape
                    // the wait.
                    return false;
                }
            }))
        {
            return ::testing::AssertionFailure() << "no failover object";
        }
        return started;
    }

    std::string driver(const std::string& name) const
    {
        return root.at(driverDir) + "/" + name;
    }
    std::string readDriver(const std::string& name) const
    {
        return testbench::readFile(driver(name));
    }
    // The daemon journals a write before it makes it. The failure shows
    // what the file held last.
    [[nodiscard]] ::testing::AssertionResult
        waitForDriver(const std::string& name, const std::string& text) const
    {
        std::string held;
        if (testbench::waitUntil([&] {
                held = readDriver(name);
                return held == text;
            }))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << name << " holds \"" << held << "\", not \"" << text << "\"";
    }
    std::vector<std::map<std::string, std::string>>
        entries(const std::string& message) const
    {
        std::vector<std::map<std::string, std::string>> out;
        // Read afresh from the capture file on each call, so repeated calls see entries journaled
        // since.
        for (auto& e : tarnel::logging::readCapturedEntries(journal))
        {
            if (e["MESSAGE"] == message)
            {
                out.push_back(e);
            }
        }
        return out;
    }
    // The failure shows the journal.
    [[nodiscard]] ::testing::AssertionResult
        waitForEntries(const std::string& message, size_t count) const
    {
        // At least `count`, so a wait also passes when more entries than asked for have come.
        if (testbench::waitUntil(
                [&] { return entries(message).size() >= count; }))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "fewer than " << count << " \"" << message
               << "\" entries; the journal:\n"
               << testbench::readFile(journal);
    }

    int32_t getInt(const char* property)
    {
        return client.getTrivial<int32_t>(service, path, iface, property, 'i');
    }
    bool getBool(const char* property)
    {
        // A D-Bus boolean is read as an int, as sd-bus stores 'b' values, hence the comparison
        // with 0.
        return client.getTrivial<int>(service, path, iface, property, 'b') != 0;
    }
    void setFailOver(bool enable, int32_t channel)
    {
        auto m = client.methodCall(service, path, iface, "setFailOver");
        // sd-bus takes a 'b' argument as an int, so the bool goes as 0 or 1.
        sd_bus_message_append(m.get(), "bi", enable ? 1 : 0, channel);
        auto reply = client.call(m);
        int result = 0;
        sd_bus_message_read(reply.get(), "b", &result);
        // The daemon answers true on a successful save; a failed save comes back as a BusError
        // thrown out of this call, as the unsavable-setting test expects.
        EXPECT_TRUE(result);
    }

    testbench::TempDir captures;
    std::string journal = captures.path() + "/journal";
    testbench::Daemon daemon{testbench::built("daemons/nicswitchd/nicswitchd"),
                             service,
                             {{"TARNEL_JOURNAL_CAPTURE", journal},
                              {"TARNEL_LOG_CAPTURE", captures.path() + "/log"},
                              {"TARNEL_NICSWITCHD_CHECK_MS", "150"},
                              {"TARNEL_NICSWITCHD_POLL_MS", "50"}}};
    testbench::BusClient client;
};

TEST_F(Nicswitchd, WithoutTheDriverThePropertiesKeepTheirInitialValues)
{
    ASSERT_TRUE(start());
    // The missing configuration is created with the defaults.
    std::string stored;
    ASSERT_TRUE(testbench::waitUntil([&] {
        stored = testbench::readFile(root.at(configFile));
        return stored == configText(true, -1);
    })) << stored;
    struct stat st
    {};
    ASSERT_EQ(::stat(root.at(configFile).c_str(), &st), 0);
    // Only the permission bits are compared; the file type bits are masked off.
    EXPECT_EQ(st.st_mode & 07777, 0640);

    // Time for three checks; with no driver directory none of them arms a poll, so the properties
    // keep their initial values and nothing is journaled.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(client.getString(service, path, iface, "interfaceName"), "");
    EXPECT_EQ(getInt("packageID"), 0);
    EXPECT_EQ(getInt("preferrChannel"), -1);
    EXPECT_FALSE(getBool("failoverEnable"));
    EXPECT_EQ(getInt("channelCount"), 0);
    EXPECT_THAT(tarnel::logging::readCapturedEntries(journal), IsEmpty());
    EXPECT_TRUE(daemon.running());
}

TEST_F(Nicswitchd, ADriverNotReadyIsReadButNeitherPublishedNorWritten)
{
    // The stored setting differs from the driver; the missing
    // interfaceName file marks every poll with "Ncsi Sys file clear".
    testbench::writeFile(root.at(configFile), configText(false, 2));
    // Not ready, and interfaceName is missing, so each pass journals "Ncsi Sys file clear" before
    // the poll returns on initComplete.
    writeDriver({{"initComplete", "0"}, {"interfaceName", "<absent>"}});
    ASSERT_TRUE(start());
    // Three entries mean at least three passes; the driver files still hold what writeDriver put
    // there, although the stored setting (disabled, channel 2) differs.
    ASSERT_TRUE(waitForEntries("Ncsi Sys file clear", 3));
    EXPECT_EQ(readDriver("failoverEnable"), "1");
    EXPECT_EQ(readDriver("preferrChannel"), "0");
    EXPECT_EQ(getInt("channelCount"), 0);
    EXPECT_EQ(getInt("preferrChannel"), -1);
    EXPECT_THAT(entries("set NCSI failover status"), IsEmpty());
}

TEST_F(Nicswitchd, SetFailOverIsStoredPublishedAndWrittenOnce)
{
    // The trailing newline is dropped by lastLine, so the driver reads as enabled; the file keeps
    // its exact "1\n" because nothing is written.
    writeDriver({{"failoverEnable", "1\n"}, {"preferrChannel", "0"}});
    ASSERT_TRUE(start());
    SignalCounter signals(client);
    // Enabled on any channel while the setting is enabled: nothing written.
    ASSERT_TRUE(signals.waitForMore(14));
    EXPECT_EQ(getInt("channelCount"), 2);
    EXPECT_EQ(getInt("channelLinkStat"), 3);
    EXPECT_EQ(getInt("currentChannel"), 1);
    EXPECT_EQ(client.getString(service, path, iface, "interfaceName"), "eth0");
    EXPECT_TRUE(getBool("failoverEnable"));
    EXPECT_EQ(readDriver("failoverEnable"), "1\n");
    EXPECT_THAT(entries("set NCSI failover status"), IsEmpty());

    // Disabled on channel 2 against an enabled driver: enforcement asks to disable on channel 2.
    setFailOver(false, 2);
    // The save ends before the reply, so the file is checked without waiting.
    EXPECT_EQ(testbench::readFile(root.at(configFile)), configText(false, 2));
    ASSERT_TRUE(waitForEntries("set NCSI failover status", 1));
    auto entry = entries("set NCSI failover status").at(0);
    EXPECT_EQ(entry["ENABLED"], "disable");
    EXPECT_EQ(entry["CHANNEL"], "2");
    // 6 is the syslog informational priority that log<level::INFO> carries.
    EXPECT_EQ(entry["PRIORITY"], "6");
    EXPECT_TRUE(waitForDriver("preferrChannel", "2"));
    EXPECT_TRUE(waitForDriver("failoverEnable", "0"));
    EXPECT_FALSE(getBool("failoverEnable"));
    // Published from setting_ in the same poll as the write, so no further wait is needed.
    EXPECT_EQ(getInt("preferrChannel"), 2);

    // The driver now agrees: later polls write nothing.
    ASSERT_TRUE(signals.waitForMore(21));
    EXPECT_EQ(entries("set NCSI failover status").size(), 1u)
        << testbench::readFile(journal);
}

TEST_F(Nicswitchd, EnablingWritesChannelZeroButStoresAndShowsTheChannel)
{
    writeDriver({{"failoverEnable", "0"}, {"preferrChannel", "3"}});
    // Stored setting and driver agree at first (disabled, channel 3), so nothing is written before
    // the call.
    testbench::writeFile(root.at(configFile), configText(false, 3));
    ASSERT_TRUE(start());
    setFailOver(true, 5);
    EXPECT_EQ(testbench::readFile(root.at(configFile)), configText(true, 5));
    ASSERT_TRUE(waitForEntries("set NCSI failover status", 1));
    auto entry = entries("set NCSI failover status").at(0);
    EXPECT_EQ(entry["ENABLED"], "enable");
    // The requested channel 5 is not written: an enable goes with channel 0.
    EXPECT_EQ(entry["CHANNEL"], "0");
    EXPECT_TRUE(waitForDriver("preferrChannel", "0"));
    EXPECT_TRUE(waitForDriver("failoverEnable", "1"));
    SignalCounter signals(client);
    ASSERT_TRUE(signals.waitForMore(7));
    // The bus shows the stored channel 5, not the 0 in the driver file.
    EXPECT_EQ(getInt("preferrChannel"), 5);
    EXPECT_TRUE(getBool("failoverEnable"));

    // The driver falls back to disabled: enabled again.
    testbench::writeFile(driver("failoverEnable"), " 1");
    ASSERT_TRUE(waitForEntries("set NCSI failover status", 2));
    EXPECT_TRUE(waitForDriver("failoverEnable", "1"));
}

TEST_F(Nicswitchd, AnUnreadableConfigurationKeepsTheDefaultsAndStays)
{
    // Broken JSON: the load refuses it, and the default setting (enabled) meets a disabled driver.
    testbench::writeFile(root.at(configFile), "{\"enable\": \"no\",");
    writeDriver({{"failoverEnable", "0"}, {"preferrChannel", "3"}});
    ASSERT_TRUE(start());
    // The default setting (enabled) is applied.
    ASSERT_TRUE(waitForEntries("set NCSI failover status", 1));
    EXPECT_EQ(entries("set NCSI failover status").at(0)["ENABLED"], "enable");
    EXPECT_TRUE(waitForDriver("failoverEnable", "1"));
    // A refused file is neither rewritten nor replaced by the defaults.
    EXPECT_EQ(testbench::readFile(root.at(configFile)), "{\"enable\": \"no\",");
    // TARNEL_LOG lines go to the log capture, journal entries to the journal capture.
    EXPECT_THAT(testbench::readFile(captures.path() + "/log"),
                HasSubstr("failover configuration ignored"));
}

// A directory where the file should be: the defaults are applied, the
// daemon stays and says why.
TEST_F(Nicswitchd, ADirectoryAtTheConfigurationPathKeepsTheDefaults)
{
    // stat succeeds on a directory, so it is not treated as missing; the read refuses it and the
    // defaults apply.
    testbench::makeNotAFile(root.at(configFile),
                            testbench::NotAFile::directory);
    writeDriver({{"failoverEnable", "0"}, {"preferrChannel", "3"}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(waitForEntries("set NCSI failover status", 1));
    EXPECT_EQ(entries("set NCSI failover status").at(0)["ENABLED"], "enable");
    EXPECT_TRUE(waitForDriver("failoverEnable", "1"));
    EXPECT_THAT(testbench::readFile(captures.path() + "/log"),
                HasSubstr("a directory, not a regular file"));
    EXPECT_TRUE(daemon.running());
}

// A FIFO among the driver files ends each reading pass there, with one
// log line, and the daemon keeps serving; a regular file in its place is
// read again.
TEST_F(Nicswitchd, AFifoAmongTheDriverFilesEndsThePassWithoutWaiting)
{
    writeDriver({{"packageID", "<absent>"}});
    // In key order packageID comes after initComplete, so every pass has already read "1" there
    // and still publishes after stopping at the FIFO; preferrChannel, after it, is never read.
    testbench::makeNotAFile(driver("packageID"), testbench::NotAFile::fifo);
    ASSERT_TRUE(start());
    SignalCounter signals(client);
    // Three polls of seven signals; packageID is published from its initial text "0".
    ASSERT_TRUE(signals.waitForMore(21));
    EXPECT_EQ(getInt("channelCount"), 2);
    EXPECT_EQ(getInt("packageID"), 0);
    const std::string log = testbench::readFile(captures.path() + "/log");
    // refused_ keeps the log line to one, however many passes meet the FIFO.
    EXPECT_EQ(testbench::occurrences(log, "packageID not read: a FIFO"), 1)
        << log;

    ::unlink(driver("packageID").c_str());
    testbench::writeFile(driver("packageID"), "4");
    int32_t packageId = 0;
    EXPECT_TRUE(testbench::waitUntil([&] {
        packageId = getInt("packageID");
        return packageId == 4;
    })) << "packageID "
        << packageId;
}

// A FIFO at a driver file the daemon writes: the write gives up at once
// (nobody reads it) and the next file is written, the daemon serving on.
TEST_F(Nicswitchd, AFifoAtADriverFileIsNotWaitedOnByTheWrite)
{
    testbench::writeFile(root.at(configFile), configText(false, 2));
    // The write of preferrChannel meets a FIFO and is skipped, and failoverEnable, written after
    // it, still changes to "0".
    writeDriver({{"failoverEnable", "1"}, {"preferrChannel", "<absent>"}});
    testbench::makeNotAFile(driver("preferrChannel"),
                            testbench::NotAFile::fifo);
    ASSERT_TRUE(start());
    // At least one entry, not exactly one: polls after the first can journal the write again.
    ASSERT_TRUE(waitForEntries("set NCSI failover status", 1));
    EXPECT_TRUE(waitForDriver("failoverEnable", "0"));
    EXPECT_EQ(getInt("channelCount"), 2);
    struct stat st
    {};
    ASSERT_EQ(::lstat(driver("preferrChannel").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(daemon.running());
}

// The driver's interface name goes on the bus with the bytes sd-bus
// refuses replaced by '?', rather than failing the signal and the daemon.
TEST_F(Nicswitchd, InterfaceNamesSdBusRefusesArePublishedWithQuestionMarks)
{
    const struct
    {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"UTF-8", "eth\xC3\xA9", "eth\xC3\xA9"},
        {"a byte that is no UTF-8",
         "eth\xFF"
         "0",
         "eth?0"},
        {"U+FFFE", "eth\xEF\xBF\xBE", "eth???"},
        {"a surrogate", "\xED\xA0\x80x", "???x"},
    };
    writeDriver({});
    ASSERT_TRUE(start());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // lastLine drops the newline, so the name read is exactly c.name.
        testbench::writeFile(driver("interfaceName"), c.name + "\n");
        std::string shown;
        EXPECT_TRUE(testbench::waitUntil([&] {
            try
            {
                shown = client.getString(service, path, iface, "interfaceName");
            }
            catch (const testbench::BusError& e)
            {
                // A failed read puts the bus error into `shown`, so the failure message tells why.
                shown = e.what();
            }
            return shown == c.shown;
        })) << shown;
        // The process output shows why, if the daemon died on this name.
        ASSERT_TRUE(daemon.running()) << daemon.output();
    }
}

TEST_F(Nicswitchd, ASettingThatCannotBeSavedIsRefusedButApplied)
{
    // The configuration links to a file whose name leaves no room for the
    // name of a temporary file beside it.
    const std::string stored =
        root.at("/etc/systemd/network/") + std::string(NAME_MAX, 's');
    testbench::writeFile(stored, configText(true, -1));
    ASSERT_EQ(::symlink(stored.c_str(), root.at(configFile).c_str()), 0);
    writeDriver({});
    ASSERT_TRUE(start());
    try
    {
        setFailOver(false, 1);
        ADD_FAILURE() << "setFailOver succeeded";
    }
    catch (const testbench::BusError& e)
    {
        EXPECT_EQ(e.name, "org.freedesktop.DBus.Error.InvalidArgs");
    }
    // The failed save left the stored setting unchanged.
    EXPECT_EQ(testbench::readFile(root.at(configFile)), configText(true, -1));
    ASSERT_TRUE(waitForEntries("set NCSI failover status", 1));
    // The setting was applied anyway: disabled on channel 1 against the enabled driver.
    EXPECT_TRUE(waitForDriver("preferrChannel", "1"));
    EXPECT_TRUE(waitForDriver("failoverEnable", "0"));
}

TEST_F(Nicswitchd, NumbersOutsideTheRangeLeaveTheirPropertiesAlone)
{
    // 4294967298 is beyond the 32-bit range, so parseDecimal32 refuses it, channelCount is not
    // published and a log line says so.
    writeDriver({{"channelCount", "4294967298"}, {"packageID", "7"}});
    ASSERT_TRUE(start());
    SignalCounter signals(client);
    // Two polls of six signals each: channelCount emits nothing while its text is out of range.
    ASSERT_TRUE(signals.waitForMore(12));
    EXPECT_EQ(getInt("packageID"), 7);
    EXPECT_EQ(getInt("channelCount"), 0);
    testbench::writeFile(driver("channelCount"), "-2147483648");
    ASSERT_TRUE(signals.waitForMore(14));
    // -2147483648 is the lowest int32_t, which parseDecimal32 accepts; only a positive magnitude
    // of 2147483648 is refused.
    EXPECT_EQ(getInt("channelCount"), -2147483648);
}

} // namespace
