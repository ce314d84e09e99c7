// The F-series PSU bootloader ("psu_boot_f"): a PMBus PSU that takes new
// firmware after an unlock sequence (F0 side command, F3 product id, F1
// mode commands) in F2 data blocks.
//
//   F0 'B' 'L' 'D' P   side command: unlocks the product id
//   query 9A           [16, MFR_MODEL padded with blanks to 16 bytes]
//   F3 <16> P          product id: the 16 bytes of the 9A answer; after the
//                      side command it unlocks the bootloader switch
//   F1 02 P            (cmdBootISP) into the bootloader, once unlocked
//   F1 01 P            (cmdResetSeq) restarts the image (bootloader only)
//   F2 <32> P          one data block (bootloader only)
//   F1 03 P            (cmdBootPM) back to the main program when the image
//                      was taken; otherwise the bootloader stays
//   query F1           [runStat, 0]: 00h main program; in the bootloader
//                      40h, or 41h once the received image is taken
//   query D5           8 bytes: the version text, zero-padded (main
//                      program only)
//
// "version": the version text (at most 8 characters), default "1.00". An
// image's bytes 32-39 are the version text of its firmware.
#pragma once

#include "psu_bootloader.hpp"

namespace hwsim
{

class PsuBootF : public PsuBootloader
{
public:
    // The three characters that follow F0 in the side command.
    static constexpr const char* kSideCode = "BLD";

    explicit PsuBootF(std::uint16_t address);

    void configure(const nlohmann::json& patch) override;

protected:
    std::size_t messageLength(std::uint8_t command) const override;
    Status onMessage(std::span<const std::uint8_t> message) override;
    std::optional<Bytes> answer(std::uint8_t command) const override;

private:
    enum class Unlock
    {
        Locked,
        SideCommand, // F0 came
        ProductId,   // then F3 with the right id
    };
    Unlock unlock_ = Unlock::Locked;
};

} // namespace hwsim
