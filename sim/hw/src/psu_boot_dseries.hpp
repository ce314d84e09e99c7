// The D-series PSU bootloader ("psu_boot_d"): a PMBus PSU that takes new
// firmware through commands D6 (upload mode), D7 (data) and D8 (upload
// status).
//
//   D6 01 P        enter the bootloader (a new, empty image)
//   D6 00 P        back to the main program (the image, when taken,
//                  becomes the firmware)
//   D7 20 <32> P   one data block (bootloader only)
//   query D6       [1 in the bootloader else 0, 0]
//   query D8       [bit 0: the full image was received and taken, 0]
//   query 9B       the 8 version bytes (main program only); the version
//                  text is bytes 5, 3 and 4
//
// "version": 8 bytes (numbers), the 9B answer; default
// [7, 0, 0, 1, 0, 1, 0, 0] ("01.01.00"). An image's bytes 32-39 are the
// 9B answer of its firmware.
#pragma once

#include "psu_bootloader.hpp"

namespace hwsim
{

class PsuBootD : public PsuBootloader
{
public:
    explicit PsuBootD(std::uint16_t address);

    void configure(const nlohmann::json& patch) override;

protected:
    std::size_t messageLength(std::uint8_t command) const override;
    Status onMessage(std::span<const std::uint8_t> message) override;
    std::optional<Bytes> answer(std::uint8_t command) const override;
};

} // namespace hwsim
