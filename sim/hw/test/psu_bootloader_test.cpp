// The PSU bootloader kinds ("psu_boot_d", "psu_boot_f") through the real
// system calls, under LD_PRELOAD as a program under test would see them.
#include "hwsim/control.hpp"
#include "pec_reference.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>
#include <sys/ioctl.h>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// A bus of its own, with the two bootloader devices at 0x58 and 0x59.
constexpr int kBus = 7;
constexpr std::uint16_t kD = 0x58;
constexpr std::uint16_t kF = 0x59;

// An image the bootloaders take: `blocks` blocks, the model tag at 21
// (zero-padded), the version at 32, the block count and the sum in front.
Bytes image(std::size_t blocks, const std::string& tag, const Bytes& version)
{
    // Blocks that are not otherwise set are filled with 0x5A, so the sum below is not zero.
    Bytes bytes(blocks * 32, 0x5A);
    // Clearing the first 40 bytes zero-pads the tag and the version. An 8-byte version at 32 ends
    // at byte 39.
    std::fill(bytes.begin(), bytes.begin() + 40, 0);
    bytes[0] = static_cast<std::uint8_t>(blocks);
    std::copy(tag.begin(), tag.end(), bytes.begin() + 21);
    std::copy(version.begin(), version.end(), bytes.begin() + 32);
    unsigned sum = 0;
    // The 16-bit sum skips bytes 0..3, so it covers neither the block count nor itself. For
    // example, image(3, ...) sums bytes 4..95.
    for (std::size_t i = 4; i < bytes.size(); ++i)
    {
        sum += bytes[i];
    }
    // Stored low byte first at offsets 2 and 3; byte 1 stays zero.
    bytes[2] = static_cast<std::uint8_t>(sum);
    bytes[3] = static_cast<std::uint8_t>(sum >> 8);
    return bytes;
}

class PsuBootloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both devices share the same identification registers; the F-series test reads register
        // 0x9A back as its product id.
        const nlohmann::json regs = {{"0x99", {{"block", "Great Wall"}}},
                                     {"0x9a", {{"block", "GW-CRPS1600D2"}}}};
        hw.addDevice(kBus, {{"addr", kD},
                            {"kind", "psu_boot_d"},
                            {"preset", "greatwall-gw-crps1600d2"},
                            {"regs", regs}});
        hw.addDevice(kBus, {{"addr", kF},
                            {"kind", "psu_boot_f"},
                            {"preset", "greatwall-gw-crps1600d2"},
                            {"version", "1.00"},
                            {"regs", regs}});
        hw.writeDescription();
        ::setenv("TARNEL_HWSIM", hw.descriptionPath().c_str(), 1);
        // No address is bound, because every request below goes through I2C_RDWR with its own
        // address.
        fd = ::open(("/dev/i2c-" + std::to_string(kBus)).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        ::close(fd);
        ::unsetenv("TARNEL_HWSIM");
    }

    // One write message of `bytes` and their PEC; 0 or -errno.
    int send(std::uint16_t addr, Bytes bytes, bool withPec = true)
    {
        if (withPec)
        {
            // The PEC is taken over the address byte with the write bit clear, followed by the
            // message, and appended as the last byte.
            Bytes frame{static_cast<std::uint8_t>(addr << 1)};
            frame.insert(frame.end(), bytes.begin(), bytes.end());
            bytes.push_back(hwsim::test::pecOfRange(frame));
        }
        i2c_msg message{addr, 0, static_cast<std::uint16_t>(bytes.size()),
                        bytes.data()};
        i2c_rdwr_ioctl_data request{&message, 1};
        // The single write message is refused as a whole, e.g. on a bad PEC or a refused command,
        // giving the negative errno.
        return ioctl(fd, I2C_RDWR, &request) < 0 ? -errno : 0;
    }
    // The answer of `n` bytes to `command`; empty when refused.
    Bytes query(std::uint16_t addr, std::uint8_t command, std::size_t n)
    {
        // Reads carry no PEC. The caller must ask for exactly the bytes the register answers with.
        Bytes answer(n);
        i2c_msg messages[2] = {
            {addr, 0, 1, &command},
            {addr, I2C_M_RD, static_cast<std::uint16_t>(n), answer.data()}};
        i2c_rdwr_ioctl_data request{messages, 2};
        return ioctl(fd, I2C_RDWR, &request) < 0 ? Bytes{} : answer;
    }
    int sendImage(std::uint16_t addr, const Bytes& bytes, Bytes prefix)
    {
        // Sends the image in 32-byte chunks, each after `prefix`; image() always produces a whole
        // number of 32-byte blocks, which this loop relies on. It stops at the first refused
        // chunk.
        for (std::size_t at = 0; at < bytes.size(); at += 32)
        {
            Bytes message = prefix;
            message.insert(message.end(), bytes.begin() + at,
                           bytes.begin() + at + 32);
            if (int r = send(addr, message); r != 0)
            {
                return r;
            }
        }
        return 0;
    }

    testbench::TempDir dir{"psuboot"};
    hwsim::Control hw{dir.path()};
    int fd = -1;
};

TEST_F(PsuBootloaderTest, DSeriesTakesAWholeMatchingImage)
{
    const Bytes v2 = {7, 0, 0, 3, 4, 2, 0, 0};
    // Main program: PMBus registers answer, data blocks are refused.
    EXPECT_EQ(query(kD, 0xD6, 2), (Bytes{0, 0}));
    EXPECT_EQ(query(kD, 0x9B, 8), (Bytes{7, 0, 0, 1, 0, 1, 0, 0}));
    EXPECT_FALSE(query(kD, 0x88, 2).empty());
    // A data block is refused because the bootloader is not running.
    EXPECT_EQ(send(kD, {0xD7, 0x20, 1}), -EIO);

    // A wrong PEC is not acknowledged.
    EXPECT_EQ(send(kD, {0xD6, 0x01, 0x00}, false), -EIO);
    EXPECT_EQ(query(kD, 0xD6, 2), (Bytes{0, 0}));

    ASSERT_EQ(send(kD, {0xD6, 0x01}), 0);
    EXPECT_EQ(query(kD, 0xD6, 2), (Bytes{1, 0}));
    // Once 0xD6 is 1, ordinary PMBus registers no longer answer.
    EXPECT_TRUE(query(kD, 0x88, 2).empty()); // the bootloader runs
    const Bytes good = image(3, "CRPS1600D2", v2);
    // Every block but the last: bit 0 of 0xD8 stays clear until the whole image has arrived.
    ASSERT_EQ(sendImage(kD, Bytes(good.begin(), good.end() - 32), {0xD7, 0x20}),
              0);
    EXPECT_EQ(query(kD, 0xD8, 2)[0] & 1, 0); // one block short
    ASSERT_EQ(sendImage(kD, Bytes(good.end() - 32, good.end()), {0xD7, 0x20}),
              0);
    EXPECT_EQ(query(kD, 0xD8, 2)[0] & 1, 1);
    // Writing 0 to 0xD6 returns to the main program, which now reports the new version.
    ASSERT_EQ(send(kD, {0xD6, 0x00}), 0);
    EXPECT_EQ(query(kD, 0x9B, 8), v2);
}

TEST_F(PsuBootloaderTest, DSeriesRefusesABrokenOrForeignImage)
{
    Bytes broken = image(3, "CRPS1600D2", {7, 0, 0, 9, 9, 9, 0, 0});
    // Offset 70 lies inside the summed range of the 96-byte image, so the stored sum no longer
    // matches.
    broken[70] ^= 1; // the sum no longer matches
    const Bytes foreign = image(3, "CRPS2000D", {7, 0, 0, 9, 9, 9, 0, 0});
    // Each image is sent through the whole cycle of entering, sending and leaving the bootloader,
    // and the version stays the described one.
    for (const Bytes& bytes : {broken, foreign})
    {
        ASSERT_EQ(send(kD, {0xD6, 0x01}), 0);
        ASSERT_EQ(sendImage(kD, bytes, {0xD7, 0x20}), 0);
        EXPECT_EQ(query(kD, 0xD8, 2)[0] & 1, 0);
        ASSERT_EQ(send(kD, {0xD6, 0x00}), 0);
        EXPECT_EQ(query(kD, 0x9B, 8), (Bytes{7, 0, 0, 1, 0, 1, 0, 0}));
    }
}

TEST_F(PsuBootloaderTest, FSeriesSwitchesOnlyAfterTheUnlockSequence)
{
    // 0x9A returns a count of 16 and the model padded with spaces to 16 bytes.
    const Bytes model = query(kF, 0x9A, 17);
    ASSERT_EQ(model.size(), 17u);
    EXPECT_EQ(model[0], 16);
    EXPECT_EQ(std::string(model.begin() + 1, model.end()), "GW-CRPS1600D2   ");
    // The product id message is 0xF3 followed by the same 16 padded bytes.
    const Bytes productId = [&] {
        Bytes m{0xF3};
        m.insert(m.end(), model.begin() + 1, model.end());
        return m;
    }();

    // cmdBootISP alone, or after a wrong side code, leaves the main program.
    ASSERT_EQ(send(kF, {0xF1, 0x02}), 0);
    EXPECT_EQ(query(kF, 0xF1, 2)[0], 0x00);
    ASSERT_EQ(send(kF, {0xF0, 'X', 'Y', 'Z'}), 0);
    ASSERT_EQ(send(kF, productId), 0);
    ASSERT_EQ(send(kF, {0xF1, 0x02}), 0);
    EXPECT_EQ(query(kF, 0xF1, 2)[0], 0x00);
    // 0xF2 data is refused while the main program runs.
    EXPECT_EQ(send(kF, {0xF2, 1, 2}), -EIO);

    // Only this side code, then the product id, then 0xF1 0x02, switches to the bootloader (status
    // 0x40).
    ASSERT_EQ(send(kF, {0xF0, 'B', 'L', 'D'}), 0);
    ASSERT_EQ(send(kF, productId), 0);
    ASSERT_EQ(send(kF, {0xF1, 0x02}), 0);
    EXPECT_EQ(query(kF, 0xF1, 2)[0], 0x40);
    EXPECT_TRUE(query(kF, 0xD5, 8).empty());

    // A refused image keeps the bootloader running through cmdBootPM.
    const Bytes foreign = image(2, "OTHER", {'9', '.', '9'});
    // 0xF1 0x01 is sent before each image is written through 0xF2.
    ASSERT_EQ(send(kF, {0xF1, 0x01}), 0);
    ASSERT_EQ(sendImage(kF, foreign, {0xF2}), 0);
    EXPECT_EQ(query(kF, 0xF1, 2)[0], 0x40);
    // Because the image was refused, 0xF1 0x03 does not leave the bootloader.
    ASSERT_EQ(send(kF, {0xF1, 0x03}), 0);
    EXPECT_EQ(query(kF, 0xF1, 2)[0], 0x40);

    // cmdResetSeq starts the image again; a good one is taken.
    const Bytes good = image(2, "CRPS1600D2", {'2', '.', '0', '1'});
    ASSERT_EQ(send(kF, {0xF1, 0x01}), 0);
    ASSERT_EQ(sendImage(kF, good, {0xF2}), 0);
    // Bit 0 of 0xF1 reports the good image (0x41). 0x03 then returns to the main program, which
    // reports the new version padded to 8 bytes.
    EXPECT_EQ(query(kF, 0xF1, 2)[0], 0x41);
    ASSERT_EQ(send(kF, {0xF1, 0x03}), 0);
    EXPECT_EQ(query(kF, 0xF1, 2)[0], 0x00);
    EXPECT_EQ(query(kF, 0xD5, 8), (Bytes{'2', '.', '0', '1', 0, 0, 0, 0}));
}

TEST_F(PsuBootloaderTest, FailAtBlockRefusesThatBlockOfEveryImage)
{
    // The block failure is patched in through the journal. The second 32-byte block is refused,
    // and sendImage stops with its -EIO.
    hw.patch(kBus, kD, {{"failAtBlock", 1}});
    ASSERT_EQ(send(kD, {0xD6, 0x01}), 0);
    const Bytes bytes = image(3, "CRPS1600D2", {7, 0, 0, 1, 1, 1, 0, 0});
    EXPECT_EQ(sendImage(kD, bytes, {0xD7, 0x20}), -EIO);
}

} // namespace
