// The read phase of a cycle: each data operation under the library lock,
// its section compared with the stored copy.
#include "raid_read.hpp"

#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "tarnel/root_path.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/file.h>
#include <thread>
#include <type_traits>

namespace tarnel::arrayd
{

namespace
{

inline constexpr const char* libraryLockPath = "/var/storelib_lock";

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

void countFirstReadFailure(CycleCounters& counters, const char* what)
{
    ++counters.failureCount;
    if (counters.failureCount % 2 == 1)
    {
        std::fprintf(stderr, "get %s info failed count %d.\n", what,
                     counters.failureCount);
    }
}

void firstReadRecovered(CycleCounters& counters)
{
    counters.failureCount = 0;
}

} // namespace

void getRaidCardData(CycleContext& context, RaidOptSample& op,
                     RaidCardData& data)
{
    Processer& processer = context.processer;
    const RaidCardData& stored = *processer.raidCopy;
    ReadFlags& flags = readFlags();
    RAID_PRINT("raid card type is raid card.\n");
    RAID_PRINT("get getRaidCardBasicInfo -----------------------\n\n");
    std::memset(&data, 0, sizeof data);

    int r = lockedRead([&] { return op.getRaidCardBasicInfo(&data); });
    if (r == 0)
    {
        RAID_RECOVER(flags.raidStatic, "get_raid_static_info recovery\n");
        firstReadRecovered(context.counters);
        compare(data.raid_show, stored.raid_show, data.raid_show.cards,
                sizeof data.raid_show.cards, "raid_show");
    }
    else
    {
        countFirstReadFailure(context.counters, "raid card");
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

void getHbaCardData(CycleContext& context, HbaOptSample& op, HbaCardData& data)
{
    const HbaCardData& stored = *context.processer.hbaCopy;
    ReadFlags& flags = readFlags();
    RAID_PRINT("raid card type is hba card.\n");
    RAID_PRINT("get getHbaCardInfo -----------------------\n\n");
    std::memset(&data, 0, sizeof data);

    int r = lockedRead([&] { return op.getHbaCardInfo(&data); });
    if (r == 0)
    {
        RAID_RECOVER(flags.hbaCard, "get hba card info failed recover\n");
        firstReadRecovered(context.counters);
        compare(data.hba_card, stored.hba_card, data.hba_card.cards,
                sizeof data.hba_card.cards, "hba card info", "!");
    }
    else
    {
        countFirstReadFailure(context.counters, "hba card");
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

} // namespace tarnel::arrayd
