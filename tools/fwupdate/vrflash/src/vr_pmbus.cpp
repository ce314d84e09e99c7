/*
 * Carries out the controller's PMBus steps for programming OTP, each over a fresh Handle that
 * lives only for that step. Firmware commands share one pattern: a four-byte argument
 * block-written to MFR_FW_COMMAND_DATA, the command byte to MFR_FW_COMMAND, a fixed wait, and for
 * queries a four-byte block read back from MFR_FW_COMMAND_DATA. Section data goes the other way:
 * the register pointer is set to the scratchpad, words go through MFR_REG_WRITE, and
 * OTP_CONFIG_STORE copies them into OTP. No state is kept between calls besides what the
 * controller itself holds.
 */
#include "vr_pmbus.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <tarnel/i2c.h>
#include <tarnel/smbus.h>
#include <tarnel/smbus_fd.hpp>
#include <thread>

namespace vrflash
{

namespace
{

constexpr std::uint8_t kCmdPage = 0x00;
constexpr std::uint8_t kClearFaults = 0x03;
constexpr std::uint8_t kStatusCml = 0x7E;
constexpr std::uint8_t kRegisterPointer = 0xCE;
constexpr std::uint8_t kMfrRegWrite = 0xDE;
constexpr std::uint8_t kMfrFwCommandData = 0xFD;
constexpr std::uint8_t kMfrFwCommand = 0xFE;

// Firmware command codes, written to MFR_FW_COMMAND; the constants above are PMBus command codes.
constexpr std::uint8_t kDownloadFromReset = 0x0E;
constexpr std::uint8_t kOtpPartitionSizeRemaining = 0x10;
constexpr std::uint8_t kOtpConfigStore = 0x11;
constexpr std::uint8_t kOtpSectionInvalidate = 0x12;
constexpr std::uint8_t kGetCrc = 0x2D;

// As a section code in get_config_crc it asks for the checksum of the whole configuration.
constexpr std::uint8_t kWholeConfiguration = 0xFF;
// The scratchpad's address, 2005E000h, least significant byte first.
constexpr std::array<std::uint8_t, 4> kScratchpadAddress{0x00, 0xE0, 0x05,
                                                         0x20};

using Word = std::array<std::uint8_t, 4>;

void waitMs(unsigned ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// One SMBus handle to the controller for one step.
class Handle
{
public:
    // A failed open is only reported here; each step checks opened() before any transfer.
    explicit Handle(const Target& target) :
        fd_(smbus_open(static_cast<int>(target.bus), target.address, 1, 0))
    {
        if (!fd_.ok())
        {
            std::printf("[pelio] Open smbus %u, addr %#x failed.\n", target.bus,
                        target.address);
        }
    }
    bool opened() const
    {
        return fd_.ok();
    }
    int fd() const
    {
        return fd_.fd();
    }
    bool writeByte(std::uint8_t command, std::uint8_t value) const
    {
        return smbus_write_byte_data(fd_.fd(), command, value) == 0;
    }
    bool writeWord(std::uint8_t command, const Word& word) const
    {
        return smbus_write_block_data(fd_.fd(), command, word.data(),
                                      word.size()) == 0;
    }
    // A block read that must bring exactly four bytes.
    bool readWord(std::uint8_t command, Word& word) const
    {
        // Passed in as the buffer size and read back as the count received; any other count fails
        // the read.
        std::uint8_t length = word.size();
        return smbus_read_block_data(fd_.fd(), command, word.data(), &length) ==
                   0 &&
               length == word.size();
    }

private:
    tarnel::SmbusFd fd_;
};

std::uint32_t wordValue(const Word& word)
{
    // Little-endian; word[3] is widened first because the promoted int shifted left by 24 could
    // reach the sign bit.
    return word[0] | word[1] << 8 | word[2] << 16 |
           static_cast<std::uint32_t>(word[3]) << 24;
}

} // namespace

bool get_partition_free_space(const Target& target, std::uint8_t partition,
                              std::uint32_t& freeBytes)
{
    const Handle handle(target);
    if (!handle.opened())
    {
        return false;
    }
    // The partition number goes in the argument's highest byte.
    if (!handle.writeWord(kMfrFwCommandData, {0, 0, 0, partition}))
    {
        std::printf("[pelio] Write partition number failed! %d\n", handle.fd());
        return false;
    }
    if (!handle.writeByte(kMfrFwCommand, kOtpPartitionSizeRemaining))
    {
        std::printf("[pelio] MFR_FW_COMMAND OTP_PARTITION_SIZE_REMAINING "
                    "failed!\n");
        return false;
    }
    Word answer{};
    if (!handle.readWord(kMfrFwCommandData, answer))
    {
        std::printf("[pelio] Get partition 0 remaining size failed!\n");
        return false;
    }
    // Only the low 16 bits of the answer count: bytes 00 08 give 2048, printed as 2KB.
    freeBytes = answer[0] | answer[1] << 8;
    std::printf("[pelio] The partition %d free space: %dKB\n", partition,
                static_cast<int>(freeBytes / 1024));
    return true;
}

bool get_config_crc(const Target& target, std::uint8_t code,
                    std::uint8_t xvCode, std::uint32_t& checksum)
{
    const Handle handle(target);
    if (!handle.opened())
    {
        return false;
    }
    // Code 0xFF sends an all-zero argument; any other code sends the code and the XV code in the
    // two low bytes.
    const Word argument =
        code == kWholeConfiguration ? Word{} : Word{code, xvCode, 0, 0};
    if (!handle.writeWord(kMfrFwCommandData, argument))
    {
        std::printf("[pelio] retrieve the configuration checksum from the "
                    "device failed!\n");
        return false;
    }
    if (!handle.writeByte(kMfrFwCommand, kGetCrc))
    {
        std::printf("[pelio] MFR_FW_COMMAND GET_CRC failed!\n");
        return false;
    }
    // The controller is given 20 ms to compute the CRC before the answer is read.
    waitMs(20);
    Word answer{};
    if (!handle.readWord(kMfrFwCommandData, answer))
    {
        std::printf("[pelio] MFR_FW_COMMAND_DATA GET_CRC failed!\n");
        return false;
    }
    checksum = wordValue(answer);
    return true;
}

bool select_page_and_clear_faults(const Target& target, std::uint8_t page)
{
    {
        // Scoped so this handle is closed before the CLEAR_FAULTS write, which goes by bus and
        // address instead of through a handle.
        const Handle handle(target);
        if (!handle.opened())
        {
            return false;
        }
        if (!handle.writeByte(kCmdPage, page))
        {
            std::printf("[pelio] CMD_PAGE change failed!\n");
            return false;
        }
    }
    // A bare one-byte write of the command code with no data byte, as PMBus CLEAR_FAULTS takes
    // none.
    const std::uint8_t clear = kClearFaults;
    if (i2c_write_buffer(static_cast<int>(target.bus), target.address, &clear,
                         1) != 0)
    {
        // Flushed first so buffered stdout lines come out before this stderr line.
        std::fflush(stdout);
        std::fputs("clear fault on page failed\n", stderr);
        return false;
    }
    return true;
}

bool invalidateSection(const Target& target, std::uint8_t code,
                       std::uint8_t xvCode)
{
    const Handle handle(target);
    if (!handle.opened())
    {
        return false;
    }
    if (!handle.writeWord(kMfrFwCommandData, {code, xvCode, 0, 0}))
    {
        std::printf("[pelio] MFR_FW_COMMAND_DATA invalidate section by hc "
                    "and XVcode failed!\n");
        return false;
    }
    if (!handle.writeByte(kMfrFwCommand, kOtpSectionInvalidate))
    {
        std::printf("[pelio] MFR_FW_COMMAND OTP_SECTION_INVALIDATE "
                    "failed!\n");
        return false;
    }
    std::printf("[pelio] Invalidate hc:%#x section successfully.\n", code);
    // A 4 ms pause after the invalidate before the next step.
    waitMs(4);
    return true;
}

bool WriteDataToScratchpad(const Target& target, const SectionImage& section)
{
    // A size of 0 marks a section with nothing to program; it is refused here rather than sent.
    if (section.size == 0)
    {
        std::printf("[pelio] WriteDataToScratchpad(): section %#x is not "
                    "exist.\n",
                    section.code);
        return false;
    }
    const Handle handle(target);
    if (!handle.opened())
    {
        return false;
    }
    // Points the register pointer at the scratchpad before the MFR_REG_WRITE words that follow.
    if (!handle.writeWord(kRegisterPointer, kScratchpadAddress))
    {
        std::printf("[pelio] Write scratchpad address to register pointer "
                    "failed!\n");
        return false;
    }
    // The image holds exactly (size + 3) / 4 words.
    for (std::size_t at = 0; at + 4 <= section.data.size(); at += 4)
    {
        // Each group of four bytes goes as one block write; trailing bytes short of a whole word
        // are not sent.
        const Word word{section.data[at], section.data[at + 1],
                        section.data[at + 2], section.data[at + 3]};
        if (!handle.writeWord(kMfrRegWrite, word))
        {
            std::printf("[pelio] MFR_REG_WRITE write data to scratchpad "
                        "failed!\n");
            return false;
        }
    }
    return true;
}

bool UploadDataFromScratchpadToOTP(const Target& target,
                                   const SectionImage& section)
{
    if (section.size == 0)
    {
        std::printf("[pelio] the section %#x is not exist.\n", section.code);
        return false;
    }
    // Reported only: the section is invalidated already, and only the
    // store puts it back. Whether it was stored, STATUS_CML tells.
    select_page_and_clear_faults(target, 0);
    select_page_and_clear_faults(target, 1);
    // The size goes least significant byte first: 604, the largest, becomes 5C 02.
    const auto low = static_cast<std::uint8_t>(section.size & 0xFF);
    const auto high = static_cast<std::uint8_t>(section.size >> 8);
    std::printf("[pelio] UploadDataFromScratchpadToOTP(): writebuf[0]=%#x, "
                "writebuf[1]=%#x\n",
                low, high);
    const Handle handle(target);
    if (!handle.opened())
    {
        return false;
    }
    if (!handle.writeWord(kMfrFwCommandData, {low, high, 0, 0}))
    {
        std::printf("[pelio] UploadDataFromScratchpadToOTP(): "
                    "MFR_FW_COMMAND_DATA write section size failed!\n");
        return false;
    }
    if (!handle.writeByte(kMfrFwCommand, kOtpConfigStore))
    {
        std::printf("[pelio] MFR_FW_COMMAND, OTP_CONFIG_STORE failed!\n");
        return false;
    }
    // The wait grows with the section at 2 ms a byte, e.g. 1208 ms for 604 bytes.
    waitMs(section.size * 2);
    return true;
}

bool readStatusCml(const Target& target, std::uint8_t& status)
{
    const Handle handle(target);
    if (!handle.opened())
    {
        return false;
    }
    // STATUS_CML is a single byte, read with a byte-data read.
    if (smbus_read_byte_data(handle.fd(), kStatusCml, &status) != 0)
    {
        std::printf("[pelio] smbus_read_block_data STATUS_CML failed!\n");
        return false;
    }
    return true;
}

bool reloadRegisters(const Target& target)
{
    const Handle handle(target);
    // A failed open and a failed command end with the same message.
    if (!handle.opened() ||
        !handle.writeByte(kMfrFwCommand, kDownloadFromReset))
    {
        std::printf("[pelio] download all registers from reset command "
                    "failed!\n");
        return false;
    }
    // 500 ms for the reload before the controller is addressed again.
    waitMs(500);
    return true;
}

} // namespace vrflash
