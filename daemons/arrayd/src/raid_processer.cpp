#include "raid_processer.hpp"

#include "raid_card_switch.hpp"
#include "raid_config_handle.hpp"
#include "raid_data_handle.hpp"
#include "raid_events.hpp"
#include "raid_libs.hpp"
#include "raid_log.hpp"
#include "raid_slot_map.hpp"
#include "tarnel/root_path.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sys/file.h>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unistd.h>

namespace tarnel::arrayd
{

bool printOn()
{
    return Processer::getInstance().printFlag == 1;
}

Processer& Processer::getInstance()
{
    static Processer instance;
    return instance;
}

Processer::Processer() :
    raidCopy(std::make_unique<RaidCardData>()),
    hbaCopy(std::make_unique<HbaCardData>())
{
    clearStoredCopies();
}

void Processer::clearStoredCopies()
{
    std::memset(raidCopy.get(), 0, sizeof(RaidCardData));
    std::memset(hbaCopy.get(), 0, sizeof(HbaCardData));
}

CycleCounters& cycleCounters()
{
    static CycleCounters counters;
    return counters;
}

std::atomic<int>& clearRequest()
{
    static std::atomic<int> request{0};
    return request;
}

std::atomic<int>& rewriteRequest()
{
    static std::atomic<int> request{0};
    return request;
}

namespace
{

inline constexpr const char* libraryLockPath = "/var/storelib_lock";
inline constexpr const char* refreshFlagPath =
    "/var/volatile/raid_hdds_need_refresh";

// The fresh records of the worker, zeroed at every read.
RaidCardData& freshRaid()
{
    static auto record = std::make_unique<RaidCardData>();
    return *record;
}

HbaCardData& freshHba()
{
    static auto record = std::make_unique<HbaCardData>();
    return *record;
}

// One data-operation call under the exclusive lock shared with every
// process that uses the vendor library; -1 when the lock is unavailable.
int lockedRead(const std::function<int()>& call)
{
    FILE* file = std::fopen(rootPath(libraryLockPath).c_str(), "r+b");
    if (file == nullptr)
    {
        return -1;
    }
    int result = -1;
    if (flock(fileno(file), LOCK_EX) == 0)
    {
        try
        {
            result = call();
        }
        catch (...)
        {
            flock(fileno(file), LOCK_UN);
            std::fclose(file);
            throw;
        }
        flock(fileno(file), LOCK_UN);
    }
    std::fclose(file);
    return result;
}

// Sets the state of a section read with success from its CRC against the
// stored copy's.
template <typename Section>
void compare(Section& fresh, const Section& stored, const void* from,
             std::size_t size, const char* name, const char* equalWord = "!")
{
    std::uint32_t crc = crc32(from, size);
    // Kept also when equal: a slot-map rebuild may still mark the section
    // for writing, and its stored copy must then carry the right CRC.
    fresh.crc = crc;
    if (crc == stored.crc)
    {
        fresh.state = stateUnchanged;
        RAID_PRINT("^^^^^^^^^^%s%s equal\n\n", name, equalWord);
    }
    else
    {
        fresh.state = stateChanged;
        RAID_PRINT("^^^^^^^^^^%s%s not equal\n\n", name, equalWord);
    }
}

// The count and the records in use: a section whose table rows come from
// its first `count` records alone.
template <typename Section, typename Records>
void compareCounted(Section& fresh, const Section& stored,
                    const Records& records, const char* name)
{
    constexpr std::size_t room = std::extent_v<Records>;
    const std::size_t used = std::min<std::size_t>(fresh.count, room);
    const auto* from = reinterpret_cast<const std::uint8_t*>(&fresh.count);
    const auto* to = reinterpret_cast<const std::uint8_t*>(records + used);
    compare(fresh, stored, from, static_cast<std::size_t>(to - from), name);
}

struct ReadFlags
{
    ReportedOnce raidStatic;
    ReportedOnce raidDynamic;
    ReportedOnce raidDisks;
    ReportedOnce raidArrays;
    ReportedOnce hbaCard;
    ReportedOnce hbaDisks;
};

ReadFlags& readFlags()
{
    static ReadFlags flags;
    return flags;
}

void pause100ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void skipRaidSections(RaidCardData& data)
{
    data.raid_show.state = stateSkipped;
    data.raid_dynamic.state = stateSkipped;
    data.raid_hdd_data.state = stateSkipped;
    data.array_data.state = stateSkipped;
    data.bbu_data.state = stateSkipped;
}

void countFirstReadFailure(const char* what)
{
    CycleCounters& counters = cycleCounters();
    ++counters.failureCount;
    if (counters.failureCount % 2 == 1)
    {
        std::fprintf(stderr, "get %s info failed count %d.\n", what,
                     counters.failureCount);
    }
}

void firstReadRecovered()
{
    cycleCounters().failureCount = 0;
}

void getRaidCardData(RaidOptSample& op, RaidCardData& data)
{
    Processer& processer = Processer::getInstance();
    const RaidCardData& stored = *processer.raidCopy;
    ReadFlags& flags = readFlags();
    RAID_PRINT("raid card type is raid card.\n");
    RAID_PRINT("get getRaidCardBasicInfo -----------------------\n\n");
    std::memset(&data, 0, sizeof data);

    int r = lockedRead([&] { return op.getRaidCardBasicInfo(&data); });
    if (r == 0)
    {
        RAID_RECOVER(flags.raidStatic, "get_raid_static_info recovery\n");
        firstReadRecovered();
        compare(data.raid_show, stored.raid_show, data.raid_show.cards,
                sizeof data.raid_show.cards, "raid_show");
    }
    else
    {
        countFirstReadFailure("raid card");
        RAID_FAIL_ONCE(flags.raidStatic, "get_raid_static_info failed %d\n\n",
                       r);
        data.raid_show.state = stateSkipped;
    }
    pause100ms();

    r = lockedRead([&] { return op.getRaidCardDynamicShowInfo(&data); });
    if (r == 0)
    {
        RAID_RECOVER(flags.raidDynamic, "get_raid_dynamic_info recovery\n");
        compare(data.raid_dynamic, stored.raid_dynamic, data.raid_dynamic.cards,
                sizeof data.raid_dynamic.cards, "raid_dynamic");
    }
    else
    {
        RAID_FAIL_ONCE(flags.raidDynamic, "get_raid_dynamic_info failed %d\n\n",
                       r);
        data.raid_dynamic.state = stateSkipped;
    }
    pause100ms();

    r = lockedRead([&] { return op.getRaidDiskInfo(&data); });
    if (r == 0)
    {
        RAID_RECOVER(flags.raidDisks, "get_raid_disk_info recovery\n");
        compare(data.raid_hdd_data, stored.raid_hdd_data,
                data.raid_hdd_data.cards, sizeof data.raid_hdd_data.cards,
                "raid_disk");
    }
    else
    {
        RAID_FAIL_ONCE(flags.raidDisks, "get_raid_disk_info failed %d\n\n", r);
        data.raid_hdd_data.state = stateSkipped;
    }
    pause100ms();

    r = lockedRead([&] { return op.getRaidDiskArrayInfo(&data); });
    if (r == 0)
    {
        RAID_RECOVER(flags.raidArrays, "get_disk_arrary_info recovery\n");
        compare(data.array_data, stored.array_data, data.array_data.cards,
                sizeof data.array_data.cards, "raid_array");
    }
    else
    {
        RAID_FAIL_ONCE(flags.raidArrays, "get_disk_arrary_info failed %d\n\n",
                       r);
        skipRaidSections(data);
    }
    pause100ms();

    r = lockedRead([&] { return op.getRaidBbuInfo(&data); });
    if (r == 0)
    {
        compareCounted(data.bbu_data, stored.bbu_data, data.bbu_data.bbus,
                       "bbu Info");
    }
    else
    {
        skipRaidSections(data);
        processer.clearStoredCopies();
    }
    pause100ms();

    if (processer.smartCycle != 0)
    {
        RAID_PRINT("%s getRaidDiskSmartInfo raid_detect_delay %d\n\n",
                   "getRaidCardData", processer.raid_detect_delay);
        if (processer.raid_detect_delay %
                    static_cast<std::int32_t>(processer.smartCycle) ==
                0 ||
            processer.raid_detect_delay == 5)
        {
            RAID_PRINT("get getRaidDiskSmartInfo -----------------------\n\n");
            r = lockedRead([&] { return op.getRaidDiskSmartInfo(&data); });
            if (r == 0)
            {
                compareCounted(data.raid_disk_smart_data,
                               stored.raid_disk_smart_data,
                               data.raid_disk_smart_data.records,
                               "raid_disk_smart_data Info");
            }
            else
            {
                skipRaidSections(data);
                processer.clearStoredCopies();
            }
        }
    }
    RAID_PRINT("Processer::getRaidCardData-----------------------end\n\n");
}

void getHbaCardData(HbaOptSample& op, HbaCardData& data)
{
    const HbaCardData& stored = *Processer::getInstance().hbaCopy;
    ReadFlags& flags = readFlags();
    RAID_PRINT("raid card type is hba card.\n");
    RAID_PRINT("get getHbaCardInfo -----------------------\n\n");
    std::memset(&data, 0, sizeof data);

    int r = lockedRead([&] { return op.getHbaCardInfo(&data); });
    if (r == 0)
    {
        RAID_RECOVER(flags.hbaCard, "get hba card info failed recover\n");
        firstReadRecovered();
        compare(data.hba_card, stored.hba_card, data.hba_card.cards,
                sizeof data.hba_card.cards, "hba card info", "!");
    }
    else
    {
        countFirstReadFailure("hba card");
        RAID_FAIL_ONCE(flags.hbaCard, "get hba card info failed %d\n\n", r);
        data.hba_card.state = stateSkipped;
    }

    RAID_PRINT("get getRaidDiskInfo -----------------------\n\n");
    r = lockedRead([&] { return op.getHbaDiskInfo(&data); });
    if (r == 0)
    {
        RAID_RECOVER(flags.hbaDisks, "get_raid_disk_info recovery\n");
        compare(data.hba_hdd_data, stored.hba_hdd_data, data.hba_hdd_data.cards,
                sizeof data.hba_hdd_data.cards, "raid_disk");
    }
    else
    {
        RAID_FAIL_ONCE(flags.hbaDisks, "get_raid_disk_info failed %d\n\n", r);
        data.hba_hdd_data.state = stateSkipped;
    }
    RAID_PRINT("Processer::getHbaCardData-----------------------end\n\n");
}

std::shared_ptr<raid_libbase_t> makeHolder(std::uint8_t cardCode)
{
    switch (cardCode)
    {
        case cardCodeRaidLsi:
        case cardCodeHbaLsi:
        {
            auto holder = std::make_shared<storelib>();
            holder->setCardType(cardCode);
            return holder;
        }
        case cardCodeRaidSssnic:
            return std::make_shared<sssnic>();
        case cardCodeRaidVrc:
            return std::make_shared<vrc>();
        default:
            return nullptr;
    }
}

// Library initialisation; false when the cycle ends here.
bool initLibrary(bool hba)
{
    Processer& processer = Processer::getInstance();
    CycleCounters& counters = cycleCounters();
    if (processer.initialised == 1 && counters.failureCount % 10 != 9)
    {
        return true;
    }
    processer.raid_detect_delay += 1;
    if (counters.failureCount % 10 == 9)
    {
        processer.raid_detect_delay = 10;
    }
    if (hba)
    {
        RAID_PRINT("bios power on, hba detect delay %d, wait cycle %d, not "
                   "post over cnt %d\n\n",
                   processer.raid_detect_delay, processer.waitCycle,
                   processer.notPostOverCount);
    }
    else
    {
        RAID_LOG("bios power on, raid detect delay %d, wait cycle %d, not "
                 "post over cnt %d\n\n",
                 processer.raid_detect_delay, processer.waitCycle,
                 processer.notPostOverCount);
    }
    if (processer.raid_detect_delay <= 0 || processer.raid_detect_delay > 49)
    {
        RAID_PRINT(hba ? "HBA_CARD detect delay %d.\n"
                       : "RAID_CARD detect delay %d.\n",
                   processer.raid_detect_delay);
        return false;
    }
    std::shared_ptr<raid_libbase_t> holder = processer.libHolder;
    bool made = false;
    if (!holder)
    {
        bool accepted = hba ? processer.cardCode == cardCodeHbaLsi
                            : processer.cardCode != cardCodeHbaLsi;
        holder = accepted ? makeHolder(processer.cardCode) : nullptr;
        made = true;
    }
    if (!holder || holder->init == nullptr ||
        holder->init(processer.printFlag) != 0)
    {
        if (hba)
        {
            RAID_LOG("Processer::init hba raid failed.\n");
        }
        else
        {
            RAID_LOG("Processer::init failed.\n");
        }
        return false;
    }
    if (made)
    {
        processer.libHolder = holder;
    }
    std::fprintf(stderr, hba ? "init HBA success\n" : "init raid finish\n");
    counters.startCount = 0;
    counters.slotMapPending = 1;
    RAID_PRINT(hba ? "Processer::init hba card success.\n"
                   : "Processer::init raid card success.\n");
    if (processer.initialised == 0)
    {
        raidClearAllData();
        processer.clearStoredCopies();
    }
    processer.initialised = 1;
    return true;
}

void raiseRefreshFlag()
{
    FILE* file = std::fopen(rootPath(refreshFlagPath).c_str(), "w+");
    if (file == nullptr)
    {
        std::fprintf(stderr,
                     "hdd_sensor_need_refresh_flag open file failed "
                     "%d\n",
                     2);
        return;
    }
    if (std::fprintf(file, "2\n") < 0)
    {
        std::fprintf(stderr, "fprintf need_refresh_flag  %d failed\n", 2);
    }
    else
    {
        RAID_PRINT("hdd_sensor_need_refresh_flag  %d success\n\n", 2);
    }
    std::fclose(file);
}

void handleRaidCardData(RaidCardData& data)
{
    RAID_PRINT("Processer::handleRaidCardData--------------------start\n\n");
    if (data.raid_show.state == stateChanged)
    {
        raidHandleRaidShowInfo(data);
    }
    if (data.raid_dynamic.state == stateChanged)
    {
        raidHandleRaidDynamicInfo(data);
    }
    if (data.array_data.state == stateChanged)
    {
        raidHandleDiskArrayInfo(data);
    }
    if (data.raid_hdd_data.state == stateChanged)
    {
        raidHandleRaidDiskInfo(data);
    }
    if (data.bbu_data.state == stateChanged)
    {
        raidHandleBbuInfo(data);
    }
    if (data.raid_disk_smart_data.state == stateChanged)
    {
        raidHandleRaidSmartInfo(data);
    }
    RAID_PRINT("Processer::handleRaidCardData--------------------end\n\n");
}

void handleHbaCardData(HbaCardData& data)
{
    RAID_PRINT("handleHbaCardData--------------------\n\n");
    if (data.hba_card.state == stateChanged)
    {
        hbaHandleCardBasicInfo(data);
    }
    if (data.hba_hdd_data.state == stateChanged)
    {
        hbaHandleRaidDiskInfo(data);
    }
}

template <typename Section>
void storeSection(Section& stored, const Section& fresh, const char* name)
{
    if (fresh.state == stateWritten)
    {
        RAID_PRINT("stroe  %s data--------------------------------\n\n", name);
        stored = fresh;
    }
}

void stroeRaidData(const RaidCardData* raid, const HbaCardData* hba)
{
    Processer& processer = Processer::getInstance();
    RAID_PRINT(
        "Processer::stroe data--------------------------------start\n\n");
    if (raid != nullptr)
    {
        RaidCardData& stored = *processer.raidCopy;
        storeSection(stored.raid_show, raid->raid_show, "raid_show");
        storeSection(stored.raid_dynamic, raid->raid_dynamic, "raid_dynamic");
        storeSection(stored.raid_hdd_data, raid->raid_hdd_data,
                     "raid_hdd_data");
        storeSection(stored.array_data, raid->array_data, "array_data");
        storeSection(stored.bbu_data, raid->bbu_data, "bbu_data");
        storeSection(stored.raid_disk_smart_data, raid->raid_disk_smart_data,
                     "raid_disk_smart_data");
    }
    if (hba != nullptr)
    {
        HbaCardData& stored = *processer.hbaCopy;
        storeSection(stored.hba_card, hba->hba_card, "hba card");
        storeSection(stored.hba_hdd_data, hba->hba_hdd_data, "hba_hdd_data");
    }
    RAID_PRINT("Processer::stroeRaidData-------------------------end\n\n");
}

void clearAll()
{
    Processer& processer = Processer::getInstance();
    raidClearAllData();
    std::remove(rootPath(diskPresentPath).c_str());
    processer.clearStoredCopies();
    processer.raid_detect_delay = 0;
    processer.initialised = 0;
}

} // namespace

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

void runCycle()
{
    Processer& processer = Processer::getInstance();
    CycleCounters& counters = cycleCounters();
    if (counters.startCount <= 4 && processer.initialised == 1)
    {
        RAID_LOG("processer start...%d\n", counters.startCount);
    }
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
            if (!initLibrary(true))
            {
                return;
            }
        }
        else if (processer.cardClass == cardClassRaid)
        {
            if (!initLibrary(false))
            {
                return;
            }
        }
        else
        {
            RAID_PRINT("not raid card and not hba card.\n");
        }
    }

    PlatSwitch& platform = PlatSwitch::getInstance();
    RaidCardData& raid = freshRaid();
    HbaCardData& hba = freshHba();
    const bool isRaid = processer.cardClass == cardClassRaid && platform.raid;
    const bool isHba = processer.cardClass == cardClassHba && platform.hba;
    std::memset(&raid, 0, sizeof raid);
    if (isRaid)
    {
        getRaidCardData(*platform.raid, raid);
    }
    else if (isHba)
    {
        getHbaCardData(*platform.hba, hba);
    }
    else
    {
        RAID_PRINT("getData ------------------%d\n\n", processer.cardClass);
        RAID_PRINT("^^^^^^^^^^getData failed %d \n \n\n", -1);
        return;
    }
    counters.startCount += 1;
    processer.raid_detect_delay += 1;

    const DiskSection& storedDisks = isRaid ? processer.raidCopy->raid_hdd_data
                                            : processer.hbaCopy->hba_hdd_data;
    const DiskSection& freshDisks =
        isRaid ? raid.raid_hdd_data : hba.hba_hdd_data;
    if (checkDiskUpdate(storedDisks, freshDisks) == 1)
    {
        RAID_PRINT("^^^^^^^^^^checkDiskUpdate need remap user_slot \n\n");
        counters.slotMapPending = 1;
        raiseRefreshFlag();
    }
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
        stroeRaidData(&raid, nullptr);
    }
    else
    {
        handleHbaCardData(hba);
        stroeRaidData(nullptr, &hba);
    }
    RAID_PRINT("^^^^^^^^^^Processer end %d \n \n\n", 0);
}

void workerIteration()
{
    Processer& processer = Processer::getInstance();
    if (processer.gHostPowerOnStatus.load() == 0)
    {
        if (processer.initialised == 1)
        {
            clearAll();
        }
        return;
    }
    if (clearRequest().exchange(0) != 0)
    {
        clearAll();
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
        processer.clearStoredCopies();
    }
    runCycle();
}

void workerLoop()
{
    for (;;)
    {
        try
        {
            workerIteration();
        }
        catch (const std::exception& e)
        {
            RAID_LOG("collection cycle failed: %s\n", e.what());
        }
        const int period = RaidConfig::getInstance().readDataPeriod;
        if (period > 0)
        {
            std::this_thread::sleep_for(std::chrono::seconds(period));
        }
    }
}

} // namespace tarnel::arrayd
