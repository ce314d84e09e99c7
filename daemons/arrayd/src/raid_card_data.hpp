// The RAID manager's view of the card data records (raidabi): the section
// states of the collection cycle, the CRC-32 it uses to tell whether a
// section changed, and bounded walks over the records.
#pragma once

#include "raidabi/card_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnel::arrayd
{

// Section states, written by the collection cycle only.
enum SectionState : std::uint8_t
{
    stateNotRead = 0,
    stateChanged = 1,
    stateSkipped = 2,
    stateWritten = 3,
    stateUnchanged = 4,
};

// IEEE 802.3 CRC-32 (reflected, initial value and final inversion all ones).
std::uint32_t crc32(const void* data, std::size_t size);

// A count from a vendor library, limited to the room of its array; the
// first excess of each kind (`what`) is logged.
int clampCount(unsigned count, int limit, const char* what);

// Calls fn(cid, drive) for every logical drive of the section within its
// bounded counts, until fn gives false; false when it stopped.
template <typename Fn>
bool forEachDrive(const ArraySection& section, Fn fn)
{
    int cards = clampCount(section.count, maxCards, "array_data count");
    for (int c = 0; c < cards; ++c)
    {
        const ArrayBlock& block = section.cards[c];
        int drives = clampCount(block.driveCount, maxDrivesPerCard,
                                "logical drive count");
        for (int d = 0; d < drives; ++d)
        {
            if (!fn(c, block.drives[d]))
            {
                return false;
            }
        }
    }
    return true;
}

// Calls fn(disk) for every present disk of the section's card blocks,
// until fn gives false; false when it stopped.
template <typename Fn>
bool forEachPresentDisk(const DiskSection& section, Fn fn)
{
    int cards = clampCount(section.count, maxCards, "disk section count");
    for (int c = 0; c < cards; ++c)
    {
        for (const DiskRecord& disk : section.cards[c].disks)
        {
            if (disk.present != 0 && !fn(disk))
            {
                return false;
            }
        }
    }
    return true;
}

// A text field of a record, read no further than its size.
template <std::size_t N>
std::string fieldText(const char (&field)[N])
{
    std::size_t length = 0;
    while (length < N && field[length] != '\0')
    {
        ++length;
    }
    return std::string(field, length);
}

} // namespace tarnel::arrayd
