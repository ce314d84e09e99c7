// powerunitd end to end: the daemon as a process, its PSUs simulated.
#include "psu_daemon_fixture.hpp"

#include <filesystem>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <testbench/capture.hpp>
#include <testbench/child.hpp>
#include <unistd.h>
#include <utility>
#include <vector>

namespace powerunit::test
{
namespace
{

// Interface names on the daemon's objects; kInfo also carries dictionaries that mirror the other
// interfaces.
constexpr const char* kInfo = "xyz.openbmc.psu.info";
constexpr const char* kInventory = "xyz.openbmc.psu.inventory";
constexpr const char* kReading = "xyz.openbmc.psu.reading";

// A reading that cannot be fetched gives -1, so the waits below that need a value above 0 keep
// waiting until it is published.
int32_t reading(PsuBusClient& client, unsigned index, const char* name)
{
    return client.i32(PsuBusClient::psuPath(index), kReading, name)
        .value_or(-1);
}

// Files renamed onto `name` in the watched directory since the last call.
int replacements(int watch, const std::string& name)
{
    int count = 0;
    // The buffer is aligned for inotify_event so the casts below read whole headers.
    alignas(inotify_event) char buffer[4096];
    ssize_t n = 0;
    // The descriptor is nonblocking, so read returns -1 once the queue is drained, and the loop
    // ends after counting every event already queued.
    while ((n = ::read(watch, buffer, sizeof(buffer))) > 0)
    {
        for (ssize_t at = 0; at < n;)
        {
            const auto* event =
                reinterpret_cast<const inotify_event*>(buffer + at);
            // Events without a name have len 0 and are skipped.
            if (event->len > 0 && name == event->name)
            {
                ++count;
            }
            // Each event takes its header plus len name bytes, padding included, so advancing by
            // that amount reaches the next event in the same read.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return count;
}

TEST_F(PsuDaemonTest, PsusAppearWithInventoryRatingsAndReadings)
{
    addPsu(0x58, "greatwall-crps550n2");
    addPsu(0x59, "liteon");
    ASSERT_TRUE(start());
    ASSERT_TRUE(testbench::waitUntil([&] {
        return identified(0) && identified(1);
    })) << logged();
    // PSU 1's pin is awaited as well, so readings are published before the checks below run.
    ASSERT_TRUE(
        testbench::waitUntil([&] { return reading(*client, 1, "pin") > 0; }));

    EXPECT_EQ(2u, client->u32(PsuBusClient::kRoot, kInfo, "count"));
    const auto p0 = PsuBusClient::psuPath(0);
    const auto p1 = PsuBusClient::psuPath(1);
    EXPECT_EQ(1u, client->u32(p0, kInfo, "exist"));
    EXPECT_EQ(1u, client->u32(p0, kInfo, "supply"));
    // Trailing "#" and blanks are gone; the part number is taken from the
    // serial (serial_pn driver) or from USER_DATA_00 (user_pn driver).
    EXPECT_EQ("GreatWall", client->str(p0, kInventory, "id"));
    EXPECT_EQ("CRPS550N2", client->str(p0, kInventory, "model"));
    EXPECT_EQ("550N2A2403", client->str(p0, kInventory, "pn"));
    EXPECT_EQ("LITEON", client->str(p1, kInventory, "id"));
    EXPECT_EQ("PS-2801-9L-PN", client->str(p1, kInventory, "pn"));
    EXPECT_EQ("V1.02", client->str(p0, "xyz.openbmc.psu.misc", "mfr_version"));
    EXPECT_EQ("AC INPUT",
              client->str(p0, "xyz.openbmc.psu.misc", "supply_type"));

    // Ratings in milli-units: 90 V .. 264 V in, 12.6 V out (LINEAR16).
    const auto ratings = client->dict(p0, kInfo, "ratings");
    ASSERT_TRUE(ratings);
    EXPECT_EQ(90000, std::get<int32_t>(ratings->at("vin_min")));
    EXPECT_EQ(264000, std::get<int32_t>(ratings->at("vin_max")));
    EXPECT_EQ(550000, std::get<int32_t>(ratings->at("pout_max")));
    EXPECT_EQ(-5000, std::get<int32_t>(ratings->at("tambient_min")));
    EXPECT_NEAR(12600, std::get<int32_t>(ratings->at("vout_max")), 2);
    // client->keys holds the keys of the last dictionary read, here the ratings, so this checks
    // their order as well as their names.
    EXPECT_EQ(
        (std::vector<std::string>{"vin_min", "vin_max", "iin_max", "pin_max",
                                  "vout_min", "vout_max", "iout_max",
                                  "pout_max", "tambient_max", "tambient_min"}),
        client->keys);

    // Readings: 230 V in, 12 V out, 200 W out at 94 % efficiency.
    EXPECT_EQ(230000, reading(*client, 0, "vin"));
    EXPECT_EQ(12000, reading(*client, 0, "vout"));
    EXPECT_EQ(200000, reading(*client, 0, "pout"));
    // 200 W out at 94 % efficiency means 200000 / 0.94 ≈ 212766 milliwatts in, checked within 300.
    EXPECT_NEAR(212766, reading(*client, 0, "pin"), 300);
    const auto dict = client->dict(p0, kInfo, "reading");
    ASSERT_TRUE(dict);
    // The dictionary and the property must hold the same pin.
    EXPECT_EQ(reading(*client, 0, "pin"), std::get<int32_t>(dict->at("pin")));

    // pin of the manager is the sum over the PSUs.
    EXPECT_EQ(reading(*client, 0, "pin") + reading(*client, 1, "pin"),
              client->i32(PsuBusClient::kRoot, kReading, "pin"));

    const auto address = client->dict(p1, kInfo, "address");
    ASSERT_TRUE(address);
    EXPECT_EQ(kBus, std::get<int32_t>(address->at("bus")));
    EXPECT_EQ(0x59, std::get<int32_t>(address->at("addr")));
    const auto misc = client->dict(p1, kInfo, "misc");
    ASSERT_TRUE(misc);
    // keys now belong to the misc dictionary, which holds only supply_type for this liteon PSU.
    EXPECT_EQ((std::vector<std::string>{"supply_type"}), client->keys);

    // Identification is logged with the table print.
    EXPECT_THAT(logged(), HasSubstr("]     MFR_MODEL    : "
                                    "PS-2801-9L"));
    // The summary line gives the count, the sharing mode and the master index.
    EXPECT_THAT(logged(), HasSubstr("] PSU count 2, sharing, master 0"));
}

// Each per-PSU interface publishes its properties in order, and the
// dictionary of the same name on xyz.openbmc.psu.info holds the same values
// (misc: the supply type alone).
TEST_F(PsuDaemonTest, EachInterfaceAgreesWithItsInfoDictionary)
{
    addPsu(0x58, "greatwall-crps550n2");
    ASSERT_TRUE(start());
    ASSERT_TRUE(testbench::waitUntil([&] { return identified(0); }))
        << logged();
    ASSERT_TRUE(
        testbench::waitUntil([&] { return reading(*client, 0, "pin") > 0; }));

    struct Group
    {
        const char* name;
        std::vector<std::string> properties;
        std::vector<std::string> inInfo;
    };
    const std::vector<std::string> inventory{
        "id", "model", "revision", "location", "date", "serial", "pn"};
    const std::vector<std::string> ratings{
        "vin_min",  "vin_max",  "iin_max",  "pin_max",      "vout_min",
        "vout_max", "iout_max", "pout_max", "tambient_max", "tambient_min"};
    const std::vector<std::string> readings{"vin",  "iin",  "vout",
                                            "iout", "pout", "pin"};
    // properties lists each interface's properties in published order; inInfo lists the keys of
    // its kInfo dictionary, which are the same except for misc.
    const Group groups[] = {
        {"inventory", inventory, inventory},
        {"ratings", ratings, ratings},
        {"reading", readings, readings},
        {"misc", {"mfr_version", "supply_type"}, {"supply_type"}},
    };
    const auto p0 = PsuBusClient::psuPath(0);
    for (const Group& group : groups)
    {
        SCOPED_TRACE(group.name);
        const std::string iface = std::string("xyz.openbmc.psu.") + group.name;
        const auto all = client->getAll(p0, iface.c_str());
        ASSERT_TRUE(all) << client->error;
        std::vector<std::string> names;
        for (const auto& [name, value] : *all)
        {
            names.push_back(name);
        }
        // getAll returns the pairs in published order, so the names are compared as a sequence.
        EXPECT_EQ(names, group.properties);

        const auto dict = client->dict(p0, kInfo, group.name);
        ASSERT_TRUE(dict) << client->error;
        EXPECT_EQ(client->keys, group.inInfo);
        for (const auto& [name, value] : *all)
        {
            // Only names the dictionary holds are compared, which leaves out misc's mfr_version.
            if (dict->contains(name))
            {
                EXPECT_EQ(dict->at(name), value) << name;
            }
        }
    }
    // Values seen above, from the simulated PSU.
    const auto misc = client->getAll(p0, "xyz.openbmc.psu.misc");
    ASSERT_TRUE(misc);
    EXPECT_EQ((std::vector<std::pair<std::string, Value>>{
                  {"mfr_version", std::string("V1.02")},
                  {"supply_type", std::string("AC INPUT")}}),
              *misc);
}

TEST_F(PsuDaemonTest, GetIndexAnswersTheIndexOrInvalidArgs)
{
    addPsu(0x58, "greatwall-crps550n2");
    addPsu(0x5a, "greatwall-crps550n2");
    ASSERT_TRUE(start());
    // Indices count PSUs, not address offsets: 0x5a is two above 0x58 yet answers 1.
    EXPECT_EQ(1u, client->getIndex(kBus, 0x5a));
    EXPECT_EQ(0u, client->getIndex(kBus, 0x58));
    // An address or bus with no PSU gives no index and sets error to InvalidArgs.
    EXPECT_FALSE(client->getIndex(kBus, 0x33));
    EXPECT_EQ("org.freedesktop.DBus.Error.InvalidArgs", client->error);
    EXPECT_FALSE(client->getIndex(9, 0x58));
    EXPECT_EQ("org.freedesktop.DBus.Error.InvalidArgs", client->error);
}

TEST_F(PsuDaemonTest, PullingAPsuOrItsInputShowsInPresenceSupplyAndStatus)
{
    addPsu(0x58, "greatwall-crps800n2w");
    addPsu(0x59, "greatwall-crps800n2w");
    ASSERT_TRUE(start());
    ASSERT_TRUE(
        testbench::waitUntil([&] { return identified(0) && identified(1); }));
    ASSERT_TRUE(testbench::waitUntil([&] { return status() == "Normal"; }))
        << status();
    // The root's total pin before the input loss, for the comparison below.
    const int32_t before =
        client->i32(PsuBusClient::kRoot, kReading, "pin").value_or(0);
    const auto p1 = PsuBusClient::psuPath(1);

    // Input lost: supply 0, its readings drop, then "PSU has no supply".
    hw.patch(kBus, 0x59, {{"input", false}});
    // Only the input is removed: the PSU stays present, so exist stays 1 while supply drops to 0.
    ASSERT_TRUE(testbench::waitUntil(
        [&] { return client->u32(p1, kInfo, "supply") == 0u; }));
    EXPECT_EQ(1u, client->u32(p1, kInfo, "exist"));
    ASSERT_TRUE(testbench::waitUntil([&] {
        return status() == "PSU has no supply";
    })) << status();
    ASSERT_TRUE(
        testbench::waitUntil([&] { return reading(*client, 1, "pin") == 0; }));
    // Once the input is gone, misc's supply_type reports "NO INPUT" and the root total falls below
    // its earlier value.
    EXPECT_EQ("NO INPUT",
              client->str(p1, "xyz.openbmc.psu.misc", "supply_type"));
    EXPECT_LT(client->i32(PsuBusClient::kRoot, kReading, "pin").value_or(0),
              before);

    // Pulled: exist 0, texts and numbers cleared, "PSU is not presence".
    hw.setPresent(kBus, 0x59, false);
    // Removing the PSU clears its identification, inventory texts and readings, but its address
    // stays published.
    ASSERT_TRUE(testbench::waitUntil(
        [&] { return client->u32(p1, kInfo, "exist") == 0u; }));
    ASSERT_TRUE(testbench::waitUntil([&] { return !identified(1); }));
    EXPECT_EQ("", client->str(p1, kInventory, "id"));
    EXPECT_EQ(0, reading(*client, 1, "vin"));
    ASSERT_TRUE(testbench::waitUntil([&] {
        return status() == "PSU is not presence";
    })) << status();
    const auto address = client->dict(p1, kInfo, "address");
    ASSERT_TRUE(address);
    EXPECT_EQ(0x59, std::get<int32_t>(address->at("addr")));

    // Back with its input: identified again and Normal.
    hw.patch(kBus, 0x59, {{"present", true}, {"input", true}});
    // Presence and input returned in one patch, so the PSU reappears with power.
    ASSERT_TRUE(testbench::waitUntil([&] { return identified(1); }));
    ASSERT_TRUE(testbench::waitUntil([&] { return status() == "Normal"; }))
        << status();
    EXPECT_GT(reading(*client, 1, "pin"), 0);
}

TEST_F(PsuDaemonTest, DifferentModelsAreReportedAndRefuseActiveStandby)
{
    addPsu(0x58, "greatwall-crps550n2");
    addPsu(0x59, "liteon");
    ASSERT_TRUE(start());
    ASSERT_TRUE(testbench::waitUntil([&] {
        return status() == "PSUs are different";
    })) << status();
    // Active/standby (mode 1) between different models is refused with AccessDenied, and the
    // stored pair of mode and master stays (0, 0).
    EXPECT_GT(0, client->setRedundancy(1, 0));
    EXPECT_EQ("org.freedesktop.DBus.Error.AccessDenied", client->error);
    EXPECT_EQ(std::make_pair(0u, 0u), client->redundancy());
    // Sharing can always be set; the status starts over.
    EXPECT_EQ(0, client->setRedundancy(0, 1));
    EXPECT_EQ(std::make_pair(0u, 1u), client->redundancy());
    EXPECT_EQ("Initial", status());
    // Out of range: the setter's -1 fails the write with that code.
    for (const auto& [mode, master] :
         std::vector<std::pair<uint32_t, uint32_t>>{{2, 0}, {0, 2}})
    {
        EXPECT_GT(0, client->setRedundancy(mode, master));
        EXPECT_EQ("org.freedesktop.DBus.Error.AccessDenied", client->error);
    }
    // The rejected mode 2 is logged.
    EXPECT_THAT(logged(), HasSubstr("] Redundancy mode 2 error."));
}

TEST_F(PsuDaemonTest, ActiveStandbySteersThePsusAndSurvivesARestart)
{
    addPsu(0x58, "greatwall-crps550n2");
    addPsu(0x59, "greatwall-crps550n2");
    ASSERT_TRUE(start());
    ASSERT_TRUE(testbench::waitUntil([&] { return status() == "Normal"; }))
        << status();
    // Both items reach the file in one write under one hold of the lock.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // IN_MOVED_TO on the directory reports files renamed into it, so a replacement of runtime.json
    // made by rename shows up as one event.
    ASSERT_GE(::inotify_add_watch(
                  watch, root.at("/etc/default/obmc/psu").c_str(), IN_MOVED_TO),
              0);
    ASSERT_EQ(0, client->setRedundancy(1, 1));
    // Mode and master together caused exactly one rename.
    EXPECT_EQ(1, replacements(watch, "runtime.json"));
    ::close(watch);
    EXPECT_EQ("Initial", status());
    const auto runtime =
        testbench::readFile(root.at("/etc/default/obmc/psu/runtime.json"));
    const auto stored = nlohmann::json::parse(runtime);
    // Both items are stored as strings.
    EXPECT_EQ("1", stored["mode"]["redundancy"]);
    EXPECT_EQ("1", stored["mode"]["master_index"]);

    // master 1: PSU 1 active (0x01 in 0xD0), PSU 0 standby (0x02).
    ASSERT_TRUE(testbench::waitUntil([&] {
        // Each PSU must receive its byte in a successful write: 0x02 for 0x58 and 0x01 for 0x59.
        const auto writes = hw.transactions("smbus_byte_data");
        bool psu0 = false;
        bool psu1 = false;
        for (const auto& t : writes)
        {
            if (t.dir == 'w' && t.cmd == 0xD0 && t.ok())
            {
                psu0 = psu0 || (t.addr == 0x58 && t.written.at(1) == 0x02);
                psu1 = psu1 || (t.addr == 0x59 && t.written.at(1) == 0x01);
            }
        }
        return psu0 && psu1;
    }));
    ASSERT_TRUE(testbench::waitUntil([&] { return status() == "Normal"; }))
        << status();

    // After the restart the pair is read back from the runtime file and appears in the summary
    // line.
    stop();
    ASSERT_TRUE(start());
    EXPECT_EQ(std::make_pair(1u, 1u), client->redundancy());
    EXPECT_THAT(logged(), HasSubstr("] PSU count 2, active/standby, master 1"));

    // A runtime file that cannot be loaded: the write is refused and
    // neither item changes.
    const auto runtimePath = root.at("/etc/default/obmc/psu/runtime.json");
    // The good file is moved aside and a directory is put in its place, so the runtime file can no
    // longer be loaded.
    std::filesystem::rename(runtimePath, runtimePath + ".saved");
    std::filesystem::create_directory(runtimePath);
    EXPECT_GT(0, client->setRedundancy(0, 0));
    EXPECT_EQ("org.freedesktop.DBus.Error.AccessDenied", client->error);
    EXPECT_EQ(std::make_pair(1u, 1u), client->redundancy());
    EXPECT_THAT(logged(), HasSubstr("] Set master index failed."));
}

TEST_F(PsuDaemonTest, AReplacedPsuThatCannotBeIdentifiedHasNoDriver)
{
    addPsu(0x58, "greatwall-crps550n2");
    ASSERT_TRUE(start());
    ASSERT_TRUE(testbench::waitUntil([&] { return identified(0); }));
    // Active/standby is set while the first PSU is identified.
    ASSERT_EQ(0, client->setRedundancy(1, 0));
    ASSERT_TRUE(testbench::waitUntil([&] { return status() == "Normal"; }))
        << status();

    // Swapped for a PSU whose MFR_MODEL cannot be read: its selection
    // fails, and its predecessor's driver must not steer it.
    hw.setPresent(kBus, 0x58, false);
    ASSERT_TRUE(testbench::waitUntil([&] { return !identified(0); }));
    // The new PSU is present with MFR_MODEL's block count at 0, so its identity read fails.
    hw.patch(kBus, 0x58, {{"present", true}, {"regs", {{"0x9a", 0}}}});
    ASSERT_TRUE(testbench::waitUntil([&] {
        return status() == "PSU or BMC is not support";
    })) << status();
    // It still counts as present.
    EXPECT_EQ(1u, client->u32(PsuBusClient::psuPath(0), kInfo, "exist"));
}

TEST_F(PsuDaemonTest, APsuWhoseInventoryKeepsFailingIsRetriedAndNeverShown)
{
    // A user_pn PSU whose part number register refuses every read.
    addPsu(0x58, "liteon", {{"regs", {{"0xb0", 0}}}});
    ASSERT_TRUE(start());
    // Counts read transactions on 0xB0 among the block-data transfers, over every attempt since
    // start.
    const auto attempts = [&] {
        int count = 0;
        for (const auto& t : hw.transactions("smbus_block_data"))
        {
            count += t.cmd == 0xB0 && t.dir == 'r' ? 1 : 0;
        }
        return count;
    };
    // Five tries per attempt; an attempt on each of three ticks at least.
    ASSERT_TRUE(testbench::waitUntil([&] { return attempts() >= 15; }))
        << attempts();
    const auto p0 = PsuBusClient::psuPath(0);
    // The PSU is present yet never identified: no inventory text, readings of 0 and no per-PSU
    // identification line.
    EXPECT_EQ(1u, client->u32(p0, kInfo, "exist"));
    EXPECT_EQ("", client->str(p0, kInventory, "id"));
    EXPECT_EQ(0, reading(*client, 0, "vin"));
    EXPECT_THAT(logged(), Not(HasSubstr("] PSU0: ")));
    EXPECT_THAT(logged(), HasSubstr("] Get PSU reg REG_MFR_PN "
                                    "failed."));
}

TEST_F(PsuDaemonTest, AFaultReportedByAnE0PsuShowsInTheStatus)
{
    addPsu(0x58, "greatwall-crps800n2w");
    addPsu(0x59, "greatwall-crps800n2w");
    ASSERT_TRUE(start());
    ASSERT_TRUE(testbench::waitUntil([&] { return status() == "Normal"; }))
        << status();
    // STATUS_WORD with its TEMPERATURE bit: the 0xE0 read reports a fault.
    hw.patch(kBus, 0x59, {{"regs", {{"0x79", {{"word", 0x0004}}}}}});
    ASSERT_TRUE(testbench::waitUntil([&] {
        return status() == "PSU is fault";
    })) << status();
    // Patching 0x79 to null takes the fault bit away, and the status returns to Normal.
    hw.patch(kBus, 0x59, {{"regs", {{"0x79", nullptr}}}});
    ASSERT_TRUE(testbench::waitUntil([&] { return status() == "Normal"; }))
        << status();
}

TEST_F(PsuDaemonTest, FirstStartCreatesTheRuntimeFile)
{
    // The daemon starts with no PSU at all.
    ASSERT_TRUE(start());
    EXPECT_EQ(0u, client->u32(PsuBusClient::kRoot, kInfo, "count"));
    EXPECT_EQ(0, client->i32(PsuBusClient::kRoot, kReading, "pin"));
    // The first start writes runtime.json with sharing mode and master 0, both stored as strings.
    const auto stored = nlohmann::json::parse(
        testbench::readFile(root.at("/etc/default/obmc/psu/runtime.json")));
    EXPECT_EQ("0", stored["mode"]["redundancy"]);
    EXPECT_EQ("0", stored["mode"]["master_index"]);
    EXPECT_GT(0, client->setRedundancy(0, 0)); // no PSU to be master
    ASSERT_TRUE(testbench::waitUntil([&] { return status() == "Normal"; }))
        << status();
}

// Where /run/lock is world-writable, another user may make the lock folder
// first and hold the runtime file's lock in it for good: the daemon refuses
// the folder with its line, starts in sharing mode and answers a
// `redundancy` write with an error, where its one thread waited without
// end.
TEST_F(PsuDaemonTest, ALockFolderAnotherUserMadeFirstStallsNothing)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to run a child as another user";
    }
    // The root gets mode 0755 so the other user can reach /run/lock, which gets 01777:
    // world-writable with the sticky bit.
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(root.at("/run/lock").c_str(), 01777), 0);
    const std::string lock = root.at("/run/lock/psu/runtime.lock");
    // The other user creates the lock folder and file first and holds the lock for as long as held
    // lives.
    const testbench::LockHeldByUser held(testbench::otherUser, lock);
    ASSERT_TRUE(held.held());

    addPsu(0x58, "greatwall-crps550n2");
    ASSERT_TRUE(start());
    const std::string refused = "] Unable to open lock file " + lock +
                                " with flag 0x42. Owned by another user in "
                                "a world-writable folder";
    // The refusal is logged once at start, and the daemon still comes up in sharing mode.
    EXPECT_EQ(testbench::occurrences(logged(), refused), 1) << logged();
    EXPECT_THAT(logged(), HasSubstr("] PSU count 1, sharing, master 0"));

    // A redundancy write is refused with AccessDenied instead of waiting for the lock, and it logs
    // the refusal a second time.
    EXPECT_GT(0, client->setRedundancy(0, 0));
    EXPECT_EQ("org.freedesktop.DBus.Error.AccessDenied", client->error);
    EXPECT_EQ(testbench::occurrences(logged(), refused), 2) << logged();
    EXPECT_THAT(logged(), HasSubstr("] Set master index failed."));
    // runtime.json is never written while the lock folder is refused.
    EXPECT_FALSE(
        std::filesystem::exists(root.at("/etc/default/obmc/psu/runtime.json")));
}

TEST_F(PsuDaemonTest, CountAboveFourIsClampedWithALogLine)
{
    // Addresses 0x58 to 0x5c make five PSUs.
    for (uint16_t addr = 0x58; addr < 0x5d; ++addr)
    {
        addPsu(addr, "greatwall-crps550n2");
    }
    ASSERT_TRUE(start());
    EXPECT_EQ(4u, client->u32(PsuBusClient::kRoot, kInfo, "count"));
    EXPECT_THAT(logged(), HasSubstr("PSU count 5 above 4"));
    // No object answers for index 4, while the fourth PSU, index 3, is still identified.
    EXPECT_FALSE(client->u32(PsuBusClient::psuPath(4), kInfo, "exist"));
    ASSERT_TRUE(testbench::waitUntil([&] { return identified(3); }));
}

TEST_F(PsuDaemonTest, MissingDriverFileGivesTheDefaultDriver)
{
    // driverFile is set to null so the fixture writes no driver.json.
    driverFile = nullptr; // no driver.json
    addPsu(0x58, "greatwall-crps800n2w");
    ASSERT_TRUE(start());
    ASSERT_TRUE(testbench::waitUntil([&] { return identified(0); }));
    // The default driver reads the part number from the serial and has no
    // misc operation.
    EXPECT_EQ("800N2W2311",
              client->str(PsuBusClient::psuPath(0), kInventory, "pn"));
    // The default driver still publishes readings.
    EXPECT_GT(reading(*client, 0, "vin"), 0);
    EXPECT_THAT(logged(), HasSubstr("PSUs get the default driver"));
}

TEST_F(PsuDaemonTest, PublishedTextsAreValidUtf8)
{
    // AcBel texts are taken as sent, without the printable filter.
    addPsu(0x58, "acbel",
           {{"regs",
             {{"0x9e", {{"block", {0x41, 0xC3, 0x28, 0xFF, 0x42}}}},
              {"0x9c", {{"block", "Th\xc3\xa4iland"}}}}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(testbench::waitUntil([&] { return identified(0); }));
    const auto p0 = PsuBusClient::psuPath(0);
    // Each byte that is not valid UTF-8 becomes one '?': 0xC3 is not followed by a continuation
    // byte and 0xFF never occurs in UTF-8, which gives "A?(?B"; the well-formed location passes
    // unchanged.
    EXPECT_EQ("A?(?B", client->str(p0, kInventory, "serial"));
    EXPECT_EQ("Th\xc3\xa4iland", client->str(p0, kInventory, "location"));
    EXPECT_EQ("AcBel", client->str(p0, kInventory, "id"));
    EXPECT_EQ("1A", client->str(p0, kInventory, "revision"));
    EXPECT_EQ("AB-FSF059-01", client->str(p0, kInventory, "pn"));
    const auto inventory = client->dict(p0, kInfo, "inventory");
    ASSERT_TRUE(inventory);
    // The info dictionary carries the same replacement.
    EXPECT_EQ("A?(?B", std::get<std::string>(inventory->at("serial")));
}

TEST_F(PsuDaemonTest, NoncharactersInAModelAreReplacedNotRefused)
{
    // U+FFFE and U+FDD0 are well-formed UTF-8 that sd-bus refuses: the
    // property read failed with -EINVAL while they went through.
    addPsu(0x58, "acbel",
           {{"regs",
             {{"0x9a", {{"block", "M\xef\xbf\xbe.\xef\xb7\x90"}}},
              {"0x9e", {{"block", "S\xef\xbf\xbf"}}}}}});
    ASSERT_TRUE(start());
    ASSERT_TRUE(testbench::waitUntil([&] { return identified(0); }));
    const auto p0 = PsuBusClient::psuPath(0);
    EXPECT_EQ("M???.???", client->str(p0, kInventory, "model"));
    EXPECT_EQ("S???", client->str(p0, kInventory, "serial"));
    const auto inventory = client->dict(p0, kInfo, "inventory");
    ASSERT_TRUE(inventory);
    EXPECT_EQ("M???.???", std::get<std::string>(inventory->at("model")));
}

} // namespace
} // namespace powerunit::test
