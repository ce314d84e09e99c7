// What the PSU bootloader models ("psu_boot_d", "psu_boot_f") share.
//
// Each is a PMBus power supply ("pmbus_psu": same preset, readings and
// keys) whose main program hands over to a bootloader that takes a new
// firmware image in 32-byte blocks. The kinds differ in their commands
// (psu_boot_dseries.hpp, psu_boot_fseries.hpp); this base keeps the mode,
// the image being received, the rule that decides whether the image is
// taken, and the firmware version the PSU reports.
//
// Writes of bootloader commands end with an SMBus PEC (CRC-8 over the
// address byte and the message), checked here: a wrong or missing one is
// not acknowledged (EIO). Queries are one command byte written and the
// answer read in the same transfer. While the bootloader runs the PMBus
// registers do not answer (EIO).
//
// The image a bootloader takes (32-byte blocks, little-endian numbers):
//   bytes 0-1    the number of blocks of the image, this one included;
//   bytes 2-3    the 16-bit sum of every byte from offset 4 to the end;
//   bytes 21-31  a model tag (text, zero-padded) that must occur in the
//                PSU's model text (MFR_MODEL, 0x9A);
//   bytes 32-39  the version the new firmware reports (kind-specific).
// It is taken when exactly that many blocks came, the sum matches and the
// tag is found; the PSU then reports the new version once it runs its
// main program again. Otherwise the old firmware stays.
//
// JSON keys besides those of "pmbus_psu" (and "pec", left at its default):
//   "failAtBlock": N   the bootloader refuses (EIO) data block N (from 0)
//                      of every image; -1 (default) never.
//   "bootloader": true the bootloader runs (a PSU left there by an
//                      interrupted update).
//   "version"          the version the firmware reports (see each kind).
#pragma once

#include "pmbus_psu.hpp"

#include <optional>
#include <string>

namespace hwsim
{

class PsuBootloader : public PmbusPsu
{
public:
    static constexpr std::size_t kBlockBytes = 32;
    static constexpr std::size_t kVersionBytes = 8;
    static constexpr std::size_t kVersionOffset = 32;

    using PmbusPsu::PmbusPsu;

    void configure(const nlohmann::json& patch) override;

protected:
    Status onWrite(std::span<const std::uint8_t> data) final;
    Status onRead(std::size_t count, Bytes& out) final;

    // The length (PEC included) of the bootloader message that starts with
    // `command`, or 0 when the command is no bootloader write of the kind.
    virtual std::size_t messageLength(std::uint8_t command) const = 0;
    // A bootloader message, PEC checked and removed.
    virtual Status onMessage(std::span<const std::uint8_t> message) = 0;
    // The answer to a query of `command`; nullopt hands the command to the
    // PMBus registers.
    virtual std::optional<Bytes> answer(std::uint8_t command) const = 0;

    bool inBootloader() const
    {
        return bootloader_;
    }
    // Enters the bootloader with an empty image.
    void enterBootloader();
    // Back to the main program: the received image becomes the firmware
    // when it was taken.
    void leaveBootloader();
    // Forgets the blocks received so far.
    void restartImage();
    // One data block; EIO for the block "failAtBlock" names.
    Status takeBlock(std::span<const std::uint8_t> block);
    // True when the image received so far is complete and taken.
    bool imageTaken() const;

    // The MFR_MODEL text, padded with blanks to 16 bytes.
    Bytes modelText() const;
    // The version bytes the firmware reports (kVersionBytes).
    const Bytes& version() const
    {
        return version_;
    }
    void setVersion(Bytes version);
    // The version answer; nullopt while the bootloader runs (only the main
    // program gives it).
    std::optional<Bytes> runningVersion() const;

private:
    bool bootloader_ = false;
    Bytes image_;
    std::size_t blocksSeen_ = 0;
    long failAtBlock_ = -1;
    Bytes version_ = Bytes(kVersionBytes, 0);
    std::uint8_t query_ = 0;
    bool queryOwned_ = false; // the last command was a bootloader query
};

} // namespace hwsim
