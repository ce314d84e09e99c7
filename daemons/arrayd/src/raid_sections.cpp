/*
 * Describes each card section once, for both the read phase and the write phase. A record pairs
 * the card's data operation with a SectionPlace built from member pointers. That place computes a
 * CRC over the section's bytes, marks the section changed or unchanged against the stored copy,
 * and reads, sets or copies the section's state. The rest of the record holds the log names, an
 * optional due predicate, the pause after the read, the failure policy and the write handler. RAID
 * has separate read and write orders over the same six records; HBA has a single list of two.
 */
#include "raid_sections.hpp"

#include "raid_data_handle.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

namespace tarnel::arrayd
{

namespace
{

// Sets the state of a section read with success from the CRC of `size`
// bytes at `from` against the stored copy's.
template <typename Section>
void compareBytes(Section& fresh, const Section& stored, const void* from,
                  std::size_t size, const char* name)
{
    // The CRC covers exactly `size` bytes starting at `from`, and it leaves the crc and state
    // members of the section out only if the caller's range does.
    std::uint32_t crc = crc32(from, size);
    // Kept also when equal: a slot-map rebuild may still mark the section
    // for writing, and its stored copy must then carry the right CRC.
    fresh.crc = crc;
    if (crc == stored.crc)
    {
        fresh.state = stateUnchanged;
        RAID_PRINT("^^^^^^^^^^%s! equal\n\n", name);
    }
    else
    {
        fresh.state = stateChanged;
        RAID_PRINT("^^^^^^^^^^%s! not equal\n\n", name);
    }
}

// How the change of a section is measured.
enum class Measure
{
    // Every entry of its array, in use or not.
    allEntries,
    // The count and the records in use: a section whose table rows come
    // from its first `count` records alone.
    countAndRecordsInUse,
};

// Extracts the class from a pointer-to-member type; for &RaidCardData::raid_show it gives
// RaidCardData, so place() needs no separate Data argument.
template <typename Pointer>
struct MemberOf;
template <typename Class, typename Member>
struct MemberOf<Member Class::*>
{
    using Type = Class;
};

// The section `section` of its card record, measured over its array
// `entries` (a member of the section).
template <auto section, auto entries, Measure measure>
SectionPlace<typename MemberOf<decltype(section)>::Type> place()
{
    using Data = typename MemberOf<decltype(section)>::Type;
    // The lambdas capture nothing, since the two member pointers are template arguments. copy
    // assigns the whole section, crc and state included, so the stored copy keeps the CRC that
    // compare set.
    return {
        .compare =
            [](Data& fresh, const Data& stored, const char* name) {
                auto& freshSection = fresh.*section;
                const auto& array = freshSection.*entries;
                if constexpr (measure == Measure::allEntries)
                {
                    compareBytes(freshSection, stored.*section, &array,
                                 sizeof array, name);
                }
                else
                {
                    // The array length comes from its type, for example 8 for a member declared as
                    // T x[8].
                    constexpr std::size_t room =
                        std::extent_v<std::remove_cvref_t<decltype(array)>>;
                    // count is clamped to the array, so a count of 20 against 8 entries measures
                    // only the 8 entries.
                    const std::size_t used =
                        std::min<std::size_t>(freshSection.count, room);
                    // The range runs from the count member to the end of the last record in use,
                    // so count must come before the array in the section. It also takes in any
                    // members or padding between them. For example, with count 3 the range ends
                    // after record 3, and records 4 and on do not affect the CRC.
                    const auto* from = reinterpret_cast<const std::uint8_t*>(
                        &freshSection.count);
                    const auto* to =
                        reinterpret_cast<const std::uint8_t*>(array + used);
                    compareBytes(freshSection, stored.*section, from,
                                 static_cast<std::size_t>(to - from), name);
                }
            },
        .state = [](const Data& data) -> unsigned {
            return (data.*section).state;
        },
        .setState = [](Data& data,
                       SectionState state) { (data.*section).state = state; },
        .copy = [](Data& to, const Data& from) { to.*section = from.*section; },
    };
}

// SMART data is read in the cycles where raid_detect_delay is 5 or a
// multiple of the SMART cycle, and never with a SMART cycle of 0.
bool smartDue(const Processer& processer)
{
    // This check also keeps the modulo below from dividing by zero.
    if (processer.smartCycle == 0)
    {
        return false;
    }
    RAID_PRINT("%s getRaidDiskSmartInfo raid_detect_delay %d\n\n",
               "getRaidCardData", processer.raid_detect_delay);
    // For example, with a SMART cycle of 10, delays 0, 5, 10 and 20 are due, while 7 is not.
    return processer.raid_detect_delay %
                   static_cast<std::int32_t>(processer.smartCycle) ==
               0 ||
           processer.raid_detect_delay == 5;
}

// This is the only RAID section that counts first-read failures. A failure skips only this
// section.
const RaidSection raidShow{
    .place = place<&RaidCardData::raid_show, &RaidShowSection::cards,
                   Measure::allEntries>(),
    .read = &RaidOptSample::getRaidCardBasicInfo,
    .announce = "getRaidCardBasicInfo",
    .due = nullptr,
    .pauseAfter = true,
    .readName = "get_raid_static_info",
    .recovery = "recovery",
    .firstReadOf = "raid card",
    .onFailure = OnReadFailure::skipSection,
    .compared = "raid_show",
    .write = raidHandleRaidShowInfo,
    .stored = "raid_show",
};

const RaidSection raidDynamic{
    .place = place<&RaidCardData::raid_dynamic, &RaidDynamicSection::cards,
                   Measure::allEntries>(),
    .read = &RaidOptSample::getRaidCardDynamicShowInfo,
    .announce = nullptr,
    .due = nullptr,
    .pauseAfter = true,
    .readName = "get_raid_dynamic_info",
    .recovery = "recovery",
    .firstReadOf = nullptr,
    .onFailure = OnReadFailure::skipSection,
    .compared = "raid_dynamic",
    .write = raidHandleRaidDynamicInfo,
    .stored = "raid_dynamic",
};

const RaidSection raidDisks{
    .place = place<&RaidCardData::raid_hdd_data, &DiskSection::cards,
                   Measure::allEntries>(),
    .read = &RaidOptSample::getRaidDiskInfo,
    .announce = nullptr,
    .due = nullptr,
    .pauseAfter = true,
    .readName = "get_raid_disk_info",
    .recovery = "recovery",
    .firstReadOf = nullptr,
    .onFailure = OnReadFailure::skipSection,
    .compared = "raid_disk",
    .write = raidHandleRaidDiskInfo,
    .stored = "raid_hdd_data",
};

// A failed array read marks every section without a due predicate as skipped for this cycle, but
// it does not clear the stored copies.
const RaidSection raidArrays{
    .place = place<&RaidCardData::array_data, &ArraySection::cards,
                   Measure::allEntries>(),
    .read = &RaidOptSample::getRaidDiskArrayInfo,
    .announce = nullptr,
    .due = nullptr,
    .pauseAfter = true,
    .readName = "get_disk_arrary_info",
    .recovery = "recovery",
    .firstReadOf = nullptr,
    .onFailure = OnReadFailure::skipCycleSections,
    .compared = "raid_array",
    .write = raidHandleDiskArrayInfo,
    .stored = "array_data",
};

// There is no readName, so success and failure of this read are never logged by name. A failure
// also zeroes both stored copies.
const RaidSection raidBbus{
    .place = place<&RaidCardData::bbu_data, &BbuSection::bbus,
                   Measure::countAndRecordsInUse>(),
    .read = &RaidOptSample::getRaidBbuInfo,
    .announce = nullptr,
    .due = nullptr,
    .pauseAfter = true,
    .readName = nullptr,
    .recovery = nullptr,
    .firstReadOf = nullptr,
    .onFailure = OnReadFailure::skipCycleSectionsAndForget,
    .compared = "bbu Info",
    .write = raidHandleBbuInfo,
    .stored = "bbu_data",
};

// This is the only section with a due predicate. It is last in both orders, so it needs no pause
// after it.
const RaidSection raidSmart{
    .place = place<&RaidCardData::raid_disk_smart_data, &SmartSection::records,
                   Measure::countAndRecordsInUse>(),
    .read = &RaidOptSample::getRaidDiskSmartInfo,
    .announce = "getRaidDiskSmartInfo",
    .due = smartDue,
    .pauseAfter = false,
    .readName = nullptr,
    .recovery = nullptr,
    .firstReadOf = nullptr,
    .onFailure = OnReadFailure::skipCycleSectionsAndForget,
    .compared = "raid_disk_smart_data Info",
    .write = raidHandleRaidSmartInfo,
    .stored = "raid_disk_smart_data",
};

// This is the HBA section that counts first-read failures; on failure it skips only itself.
const HbaSection hbaCard{
    .place = place<&HbaCardData::hba_card, &HbaCardSection::cards,
                   Measure::allEntries>(),
    .read = &HbaOptSample::getHbaCardInfo,
    .announce = "getHbaCardInfo",
    .due = nullptr,
    .pauseAfter = false,
    .readName = "get hba card info",
    .recovery = "failed recover",
    .firstReadOf = "hba card",
    .onFailure = OnReadFailure::skipSection,
    .compared = "hba card info",
    .write = hbaHandleCardBasicInfo,
    .stored = "hba card",
};

const HbaSection hbaDisks{
    .place = place<&HbaCardData::hba_hdd_data, &DiskSection::cards,
                   Measure::allEntries>(),
    .read = &HbaOptSample::getHbaDiskInfo,
    .announce = "getRaidDiskInfo",
    .due = nullptr,
    .pauseAfter = false,
    .readName = "get_raid_disk_info",
    .recovery = "recovery",
    .firstReadOf = nullptr,
    .onFailure = OnReadFailure::skipSection,
    .compared = "raid_disk",
    .write = hbaHandleRaidDiskInfo,
    .stored = "hba_hdd_data",
};

// The read order takes disks before arrays, so a failed array read also marks the disk section,
// already read, as skipped.
const std::array<const RaidSection*, 6> raidReading{
    &raidShow, &raidDynamic, &raidDisks, &raidArrays, &raidBbus, &raidSmart,
};
// The write order is the same six records, with arrays moved ahead of disks.
const std::array<const RaidSection*, 6> raidWriting{
    &raidShow, &raidDynamic, &raidArrays, &raidDisks, &raidBbus, &raidSmart,
};
const std::array<const HbaSection*, 2> hbaReading{&hbaCard, &hbaDisks};

} // namespace

// Each span refers to a static array, so it stays valid for the whole run.
std::span<const RaidSection* const> raidReadOrder()
{
    return raidReading;
}

std::span<const RaidSection* const> raidWriteOrder()
{
    return raidWriting;
}

std::span<const HbaSection* const> hbaSections()
{
    return hbaReading;
}

} // namespace tarnel::arrayd
