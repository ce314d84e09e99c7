// The controller's PMBus steps. Each opens its own SMBus handle (forced
// slave address, no PEC), closes it after the step, prints a message for
// what failed and returns false then.
#pragma once

#include "config_image.hpp"

#include <cstdint>

namespace vrflash
{

struct Target
{
    unsigned bus = 0;
    std::uint8_t address = 0;
};

// Free bytes of OTP partition `partition` (0 to 2); left as it is on
// failure.
// NOLINTNEXTLINE(readability-identifier-naming)
bool get_partition_free_space(const Target& target, std::uint8_t partition,
                              std::uint32_t& freeBytes);

// The controller's checksum of section `code`, or with `code` 0xFF of the
// whole configuration; left as it is on failure.
// NOLINTNEXTLINE(readability-identifier-naming)
bool get_config_crc(const Target& target, std::uint8_t code,
                    std::uint8_t xvCode, std::uint32_t& checksum);

// PAGE, then CLEAR_FAULTS as a plain one-byte write.
// NOLINTNEXTLINE(readability-identifier-naming)
bool select_page_and_clear_faults(const Target& target, std::uint8_t page);

// OTP_SECTION_INVALIDATE of the section.
bool invalidateSection(const Target& target, std::uint8_t code,
                       std::uint8_t xvCode);

// The section's words into the scratchpad, one word per block write.
// NOLINTNEXTLINE(readability-identifier-naming)
bool WriteDataToScratchpad(const Target& target, const SectionImage& section);

// OTP_CONFIG_STORE of the section's size from the scratchpad, after PAGE
// and CLEAR_FAULTS on pages 0 and 1 (whose failures are reported and do
// not keep the store from being sent).
// NOLINTNEXTLINE(readability-identifier-naming)
bool UploadDataFromScratchpadToOTP(const Target& target,
                                   const SectionImage& section);

// STATUS_CML.
bool readStatusCml(const Target& target, std::uint8_t& status);

// Firmware command 0Eh: the registers reloaded from OTP.
bool reloadRegisters(const Target& target);

} // namespace vrflash
