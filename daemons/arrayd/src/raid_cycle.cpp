// The collection cycle: host and library checks, the read phase, the
// slot map, drive events, the section writers and the stored copies; and
// the worker thread that runs it.
#include "raid_card_switch.hpp"
#include "raid_config_handle.hpp"
#include "raid_data_handle.hpp"
#include "raid_events.hpp"
#include "raid_library_init.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "raid_read.hpp"
#include "raid_sections.hpp"
#include "raid_slot_map.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"
#include "tarnel/write_in_place.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <span>
#include <thread>
#include <tuple>

namespace tarnel::arrayd
{

namespace
{

// Raised with the text "2\n" whenever the set of present disks changes.
inline constexpr const char* refreshFlagPath =
    "/var/volatile/raid_hdds_need_refresh";

// The fresh records of the worker, zeroed at every read.
RaidCardData& freshRaid()
{
    // Allocated once and then reused on every cycle. runCycle zeroes the RAID record before each
    // read.
    static auto record = std::make_unique<RaidCardData>();
    return *record;
}

HbaCardData& freshHba()
{
    static auto record = std::make_unique<HbaCardData>();
    return *record;
}

// A volatile flag, created or truncated in place (its readers may watch
// the inode): never through a link, never onto a FIFO or a device.
void raiseRefreshFlag()
{
    // Failing to open is reported apart from a failed write; both are only printed and do not stop
    // the cycle.
    const auto outcome = tarnel::writeInPlace(rootPath(refreshFlagPath), "2\n",
                                              tarnel::InPlace::flagFile);
    if (outcome.failed == tarnel::InPlaceStep::open)
    {
        tarnel_print_text(stderr,
                          "hdd_sensor_need_refresh_flag open file failed "
                          "%d\n",
                          2);
    }
    else if (!outcome)
    {
        tarnel_print_text(stderr, "fprintf need_refresh_flag  %d failed\n", 2);
    }
    else
    {
        RAID_PRINT("hdd_sensor_need_refresh_flag  %d success\n\n", 2);
    }
}

// The write phase: every changed section through its writer, in order.
template <typename Data, typename Section>
void writeChanged(Data& data, std::span<const Section* const> sections)
{
    // Only sections marked stateChanged are written, in the span's order. A writer marks its
    // section stateWritten only when all of its statements succeed.
    for (const Section* section : sections)
    {
        if (section->place.state(data) == stateChanged)
        {
            section->write(data);
        }
    }
}

// The copy phase: every written section into the stored copy.
template <typename Data, typename Section>
void storeWritten(Data& stored, const Data& fresh,
                  std::span<const Section* const> sections)
{
    // Only sections whose write succeeded replace the stored copy; a section whose write failed
    // keeps its older copy.
    for (const Section* section : sections)
    {
        if (section->place.state(fresh) == stateWritten)
        {
            RAID_PRINT("stroe  %s data--------------------------------\n\n",
                       section->stored);
            section->place.copy(stored, fresh);
        }
    }
}

void handleRaidCardData(RaidCardData& data)
{
    RAID_PRINT("Processer::handleRaidCardData--------------------start\n\n");
    writeChanged(data, raidWriteOrder());
    RAID_PRINT("Processer::handleRaidCardData--------------------end\n\n");
}

void handleHbaCardData(HbaCardData& data)
{
    RAID_PRINT("handleHbaCardData--------------------\n\n");
    writeChanged(data, hbaSections());
}

void stroeRaidData(Processer& processer, const RaidCardData* raid,
                   const HbaCardData* hba)
{
    RAID_PRINT(
        "Processer::stroe data--------------------------------start\n\n");
    if (raid != nullptr)
    {
        // Copying walks raidReadOrder, while writing walks raidWriteOrder. Only each section's
        // state decides what is copied.
        storeWritten(*processer.raidCopy, *raid, raidReadOrder());
    }
    if (hba != nullptr)
    {
        storeWritten(*processer.hbaCopy, *hba, hbaSections());
    }
    RAID_PRINT("Processer::stroeRaidData-------------------------end\n\n");
}

// Empties the tables, removes the disk-present file and drops the stored copies. It also resets
// the detect delay and the initialised flag, so the next power-on starts from the beginning.
void clearAll(Processer& processer)
{
    raidClearAllData();
    std::remove(rootPath(diskPresentPath).c_str());
    processer.clearStoredCopies();
    processer.raid_detect_delay = 0;
    processer.initialised = 0;
}

} // namespace

// Returns 1 only when the fresh section is marked changed and its set of (cid, sid, did) triples
// differs from the stored one. The same disks in another order give 0, a disk that moved to
// another sid gives 1, and duplicate triples collapse into one.
std::uint16_t checkDiskUpdate(const DiskSection& stored,
                              const DiskSection& fresh)
{
    if (fresh.state != stateChanged)
    {
        return 0;
    }
    using Triple = std::tuple<std::uint8_t, std::uint8_t, std::uint16_t>;
    auto collect = [](const DiskSection& section) {
        std::set<Triple> triples;
        forEachPresentDisk(section, [&](const DiskRecord& disk) {
            triples.emplace(disk.cid, disk.sid, disk.did);
            return true;
        });
        return triples;
    };
    return collect(stored) != collect(fresh) ? 1 : 0;
}

CycleContext cycleContext()
{
    return {Processer::getInstance(), PlatSwitch::getInstance(),
            cycleCounters()};
}

void runCycle(CycleContext& context)
{
    Processer& processer = context.processer;
    CycleCounters& counters = context.counters;
    // startCount is set to 10 at power-off, which stops this start message for the rest of the
    // run.
    if (counters.startCount <= 4 && processer.initialised == 1)
    {
        RAID_LOG("processer start...%d\n", counters.startCount);
    }
    // Off resets the counters and returns without reading. Any host status other than 0 or 1,
    // including a failure code, skips the POST wait and the library setup and goes straight to
    // reading.
    const int host = processer.gHostPowerOnStatus.load();
    if (host == 0)
    {
        counters.startCount = 10;
        if (processer.initialised == 1)
        {
            raidClearAllData();
            processer.clearStoredCopies();
        }
        processer.raid_detect_delay = 0;
        processer.initialised = 0;
        processer.notPostOverCount = 0;
        return;
    }
    if (host == 1)
    {
        const std::uint32_t wait = processer.waitCycle;
        // waitCycle 0 waits for the OS status to report standby, and 1 proceeds at once. Any other
        // N proceeds once N-2 cycles have failed: with N = 5, counts 0, 1 and 2 fail and count 3
        // passes. The count is not reset afterwards, so later cycles keep passing.
        bool postOver =
            (wait == 0 && getOsStatus() == 1) || wait == 1 ||
            wait == static_cast<std::uint32_t>(processer.notPostOverCount) + 2;
        if (!postOver)
        {
            ++processer.notPostOverCount;
            RAID_PRINT("power on but not post over %d.\n",
                       processer.notPostOverCount);
            return;
        }
        if (processer.cardClass == cardClassHba)
        {
            if (!initLibrary(context, true))
            {
                return;
            }
        }
        else if (processer.cardClass == cardClassRaid)
        {
            if (!initLibrary(context, false))
            {
                return;
            }
        }
        else
        {
            RAID_PRINT("not raid card and not hba card.\n");
        }
    }

    PlatSwitch& platform = context.platform;
    RaidCardData& raid = freshRaid();
    HbaCardData& hba = freshHba();
    // A read happens only when the card class matches and the platform provides that card's
    // interface. The RAID record is zeroed even on the HBA path, because the slot map and
    // raidArrayEvents still take it.
    const bool isRaid = processer.cardClass == cardClassRaid && platform.raid;
    const bool isHba = processer.cardClass == cardClassHba && platform.hba;
    std::memset(&raid, 0, sizeof raid);
    if (isRaid)
    {
        getRaidCardData(context, *platform.raid, raid);
    }
    else if (isHba)
    {
        getHbaCardData(context, *platform.hba, hba);
    }
    else
    {
        RAID_PRINT("getData ------------------%d\n\n", processer.cardClass);
        RAID_PRINT("^^^^^^^^^^getData failed %d \n \n\n", -1);
        return;
    }
    // The counters advance only after a read was dispatched.
    counters.startCount += 1;
    processer.raid_detect_delay += 1;

    const DiskSection& storedDisks = isRaid ? processer.raidCopy->raid_hdd_data
                                            : processer.hbaCopy->hba_hdd_data;
    const DiskSection& freshDisks =
        isRaid ? raid.raid_hdd_data : hba.hba_hdd_data;
    // The stored copy compared against belongs to the same card class as the fresh data.
    if (checkDiskUpdate(storedDisks, freshDisks) == 1)
    {
        RAID_PRINT("^^^^^^^^^^checkDiskUpdate need remap user_slot \n\n");
        counters.slotMapPending = 1;
        raiseRefreshFlag();
    }
    // slotMapPending stays set until a slot map is built. Until then, the disk and array sections
    // are marked stateSkipped, so writeChanged leaves their tables untouched.
    if (counters.slotMapPending == 1)
    {
        if (createUserSlotMap(raid, hba, processer.cardClass) == 0)
        {
            counters.slotMapPending = 0;
        }
        else
        {
            raid.raid_hdd_data.state = stateSkipped;
            raid.array_data.state = stateSkipped;
            if (isHba)
            {
                hba.hba_hdd_data.state = stateSkipped;
            }
        }
    }

    raidArrayEvents(raid);

    if (isRaid)
    {
        handleRaidCardData(raid);
        stroeRaidData(processer, &raid, nullptr);
    }
    else
    {
        handleHbaCardData(hba);
        stroeRaidData(processer, nullptr, &hba);
    }
    RAID_PRINT("^^^^^^^^^^Processer end %d \n \n\n", 0);
}

void workerIteration(CycleContext& context)
{
    Processer& processer = context.processer;
    // Power-off is checked first. Clearing happens only once after initialisation, and runCycle is
    // not entered at all.
    if (processer.gHostPowerOnStatus.load() == 0)
    {
        if (processer.initialised == 1)
        {
            clearAll(processer);
        }
        return;
    }
    // exchange(0) consumes each request, so one clear or rewrite request acts on one iteration
    // only.
    if (clearRequest().exchange(0) != 0)
    {
        clearAll(processer);
        processer.notPostOverCount = 0;
        return;
    }
    if (rewriteRequest().exchange(0) != 0)
    {
        RAID_LOG("central database service restarted, writing every table "
                 "again\n");
        if (processer.cardClass == cardClassRaid)
        {
            raidCreatTable();
        }
        else if (processer.cardClass == cardClassHba)
        {
            hbaCreatTable();
        }
        // The stored copies are dropped after the tables are recreated.
        processer.clearStoredCopies();
    }
    runCycle(context);
}

void workerLoop()
{
    CycleContext context = cycleContext();
    const RaidConfig& config = RaidConfig::getInstance();
    for (;;)
    {
        // An exception ends only the current iteration; the loop logs it and carries on after the
        // normal pause.
        try
        {
            workerIteration(context);
        }
        catch (const std::exception& e)
        {
            RAID_LOG("collection cycle failed: %s\n", e.what());
        }
        // The period is re-read on every pass, so a newly applied readDataPeriod takes effect at
        // the next sleep, and 0 means no sleep at all.
        const int period = config.readDataPeriod;
        if (period > 0)
        {
            std::this_thread::sleep_for(std::chrono::seconds(period));
        }
    }
}

} // namespace tarnel::arrayd
