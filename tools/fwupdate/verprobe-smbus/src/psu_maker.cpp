/*
 * Decides whether the PSU at a bus and address comes from a known maker. It reads the PMBus MFR_ID
 * block (0x99), retrying up to 5 times, drops the blanks, and looks for any listed maker name
 * inside the text. An open or read failure, or no match, prints messages and gives false.
 */
#include "psu_maker.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <tarnel/smbus.h>
#include <tarnel/smbus_fd.hpp>

namespace verprobe_smbus
{

namespace
{

constexpr std::uint8_t kMfrId = 0x99;
constexpr int kReadTries = 5;
constexpr const char* psu_maker_list[] = {"GreatWall", "ASPOWER",
                                          "LiteonPower"};

void notMatched(int bus, std::uint16_t address)
{
    std::printf("PSU[%d, %#x] firmware is not match\n", bus, address);
}

} // namespace

bool psu_maker_matches(int bus, std::uint16_t address)
{
    std::array<std::uint8_t, SMBUS_BLOCK_MAX> id{};
    std::uint8_t length = 0;
    {
        const tarnel::SmbusFd handle(smbus_open(bus, address, 1, 0));
        if (!handle.ok())
        {
            return false;
        }
        int result = -1;
        for (int tries = 0; tries < kReadTries && result != 0; ++tries)
        {
            // The length is reset before each try, since the read replaces it with the number of
            // bytes received.
            length = static_cast<std::uint8_t>(id.size());
            result =
                smbus_read_block_data(handle.fd(), kMfrId, id.data(), &length);
        }
        if (result != 0)
        {
            std::printf("Get PSU brand failed.\n");
            notMatched(bus, address);
            return false;
        }
    }
    // Room for all 32 bytes and the terminator.
    char maker[SMBUS_BLOCK_MAX + 1] = {};
    std::size_t kept = 0;
    for (std::size_t i = 0; i < length && i < id.size(); ++i)
    {
        // Dropping blanks makes "Great Wall" match "GreatWall".
        if (id[i] != ' ')
        {
            maker[kept++] = static_cast<char>(id[i]);
        }
    }
    for (const char* known : psu_maker_list)
    {
        // A substring match, so extra text around the maker name still matches.
        if (std::strstr(maker, known) != nullptr)
        {
            return true;
        }
    }
    std::printf("PSU Manufacturer is not match\n");
    notMatched(bus, address);
    return false;
}

} // namespace verprobe_smbus
