#include "vr_update.hpp"

#include <cstdio>

namespace vrflash
{

namespace
{

constexpr std::uint8_t kMemoryFault = 0x01; // STATUS_CML bit 0
constexpr std::uint8_t kWholeConfiguration = 0xFF;
constexpr int kPartitions = 3;

// Partition 0, else 1, else 2 must have room for the whole configuration.
bool haveRoom(const Target& target, std::uint32_t totalSize)
{
    static constexpr const char* kNotEnough[kPartitions] = {
        "[pelio] The partition 0 space is not enough!\n",
        "[pelio] The partition 0 and 1 space are not enough!\n",
        "[pelio] All the partitions space are not enough!\n",
    };
    for (int partition = 0; partition < kPartitions; ++partition)
    {
        std::uint32_t freeBytes = 0;
        get_partition_free_space(target, static_cast<std::uint8_t>(partition),
                                 freeBytes);
        if (freeBytes >= totalSize)
        {
            return true;
        }
        std::fputs(kNotEnough[partition], stdout);
    }
    return false;
}

// One attempt at a section; a failed invalidation, scratchpad load, store
// or status read fails it, as does STATUS_CML bit 0. (PAGE and
// CLEAR_FAULTS before the store are reported only.)
bool storeSection(const Target& target, const ConfigImage& image,
                  const SectionImage& section)
{
    if (!invalidateSection(target, section.code, image.xvCode) ||
        !WriteDataToScratchpad(target, section) ||
        !UploadDataFromScratchpadToOTP(target, section))
    {
        return false;
    }
    std::uint8_t status = 0;
    if (!readStatusCml(target, status))
    {
        return false;
    }
    std::printf("[pelio] Error checking: %#x\n", status);
    return (status & kMemoryFault) == 0;
}

} // namespace

int programConfiguration(const Target& target, const ConfigImage& image)
{
    std::printf("[pelio] partial_size: %uB\n", image.partialSize);
    std::printf("[pelio] total_size: %uB\n", image.totalSize());
    if (!haveRoom(target, image.totalSize()))
    {
        return -1;
    }

    // One repeat for the whole run: 0 unused, 1 used, 2 spent and failed.
    int retries = 0;
    std::array<bool, kSections.size()> done{};
    for (std::size_t i = 0; i < kSections.size(); ++i)
    {
        const SectionImage& section = image.sections[i];
        std::uint32_t size = 0;
        get_section_size(image, section.code, size);
        std::printf("header_code:%#x, section_size:%u\n", section.code, size);
        if (size == 0)
        {
            done[i] = true;
            continue;
        }
        while (retries < 2)
        {
            if (storeSection(target, image, section))
            {
                done[i] = true;
                break;
            }
            ++retries;
        }
        std::uint32_t checksum = 0;
        get_config_crc(target, section.code, image.xvCode, checksum);
        std::printf("[pelio] section:%#x checksum = %#x\n", section.code,
                    checksum);
    }

    for (std::size_t i = 0; i < kSections.size(); ++i)
    {
        if (!done[i])
        {
            std::printf("[pelio] Section %#x uploaded failed, so exit...\n",
                        kSections[i].code);
            return -1;
        }
    }
    std::printf("[pelio] All sections uploaded successfully.\n");

    std::uint32_t checksum = 0;
    const bool read =
        get_config_crc(target, kWholeConfiguration, image.xvCode, checksum);
    std::printf("[pelio] total_checksum=%#x, TotalChecksum=%#x\n", checksum,
                image.totalChecksum.value_or(0));
    bool agrees = true;
    if (!image.totalChecksum)
    {
        std::printf("[pelio] No Configuration Checksum in the file, nothing "
                    "to compare.\n");
    }
    else if (!read || checksum != *image.totalChecksum)
    {
        std::printf("[pelio] total checksum failed!\n");
        agrees = false;
    }

    // The registers are reloaded from what OTP holds now in every case;
    // a checksum that disagrees still fails the run.
    reloadRegisters(target);
    if (!agrees)
    {
        return -1;
    }
    std::printf("[pelio] IFX VR upgrade successfully.\n");
    return 0;
}

} // namespace vrflash
