/*
 * Computes CRC-32 from a 256-entry table built at compile time, one table step per input byte, and
 * bounds counts from vendor libraries to their array's room, logging each kind of excess once for
 * the whole process.
 */
#include "raid_card_data.hpp"

#include "raid_log.hpp"

#include <array>
#include <mutex>
#include <set>

namespace tarnel::arrayd
{

namespace
{

constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n)
    {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
        {
            // Each of the eight steps shifts one bit out and folds in the reflected polynomial
            // when that bit was set.
            c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> crcTable = makeCrcTable();

} // namespace

std::uint32_t crc32(const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    }
    return crc ^ 0xffffffffu;
}

int clampCount(unsigned count, int limit, const char* what)
{
    if (count <= static_cast<unsigned>(limit))
    {
        return static_cast<int>(count);
    }
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard lock(mutex);
    // The set is keyed by the text of what, so kinds whose text is equal share one log line.
    if (reported.insert(what).second)
    {
        RAID_LOG("%s %u exceeds the record's room of %d, using %d\n", what,
                 count, limit, limit);
    }
    return limit;
}

} // namespace tarnel::arrayd
