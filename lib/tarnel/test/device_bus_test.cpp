// The I2C and SMBus families against the simulated hardware: this program
// runs under LD_PRELOAD of the simulator, so every call goes through the
// real system calls and each request is checked in the transaction log.
#include "hwsim/control.hpp"
#include "tarnel/i2c.h"
#include "tarnel/smbus.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <testbench/capture.hpp>
#include <testbench/testbench.hpp>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using testbench::TempDir;

// Bus number of the simulated adapter that both devices sit on.
constexpr int kBus = 4;
// The main device: its registers are described in the fixture constructor.
constexpr std::uint16_t kDev = 0x58;
// A second device described with "pec" "none" and one word register, for the PEC mismatch case.
constexpr std::uint16_t kNoPec = 0x59;

class DeviceBusTest : public ::testing::Test
{
protected:
    // hw is built from dir.path(). This works only because dir is declared before hw: members are
    // initialized in declaration order, not in the order of the initializer list.
    DeviceBusTest() : hw(dir.path())
    {
        // Registers 0x10 to 0x14 are consecutive bytes, so multi-byte reads from 0x10 return them
        // in order. 0x88 holds a word, 0x99 a nine-byte block, 0x9e a 32-byte block and 0xb0 an
        // empty block. Register 0x55 is left out so that reading it fails.
        hw.addDevice(kBus, {{"addr", "0x58"},
                            {"regs",
                             {{"0x10", 0xAA},
                              {"0x11", 0xBB},
                              {"0x12", 0xCC},
                              {"0x13", 0xDD},
                              {"0x14", 0xEE},
                              {"0x20", 0x17},
                              {"0x88", hwsim::word(0xF3C0)},
                              {"0x99", hwsim::block("GreatWall")},
                              {"0x9e", hwsim::block(Bytes(32, 0x41))},
                              {"0xb0", hwsim::block("")}}}});
        hw.addDevice(kBus, {{"addr", "0x59"},
                            {"pec", "none"},
                            {"regs", {{"0x88", hwsim::word(0x1234)}}}});
    }

    void SetUp() override
    {
        // The description is written only here, so a case that adds a device later must call
        // writeDescription again. The variables tell the preloaded simulator where its description
        // and log are, and point TARNEL_LOG_CAPTURE at the file that logged() reads.
        hw.writeDescription();
        ::setenv("TARNEL_HWSIM", hw.descriptionPath().c_str(), 1);
        ::setenv("TARNEL_HWSIM_LOG", hw.logPath().c_str(), 1);
        ::setenv("TARNEL_LOG_CAPTURE", capture.c_str(), 1);
    }

    // Unsetting keeps the paths of this case's temporary directory out of later tests in the same
    // process.
    void TearDown() override
    {
        ::unsetenv("TARNEL_HWSIM");
        ::unsetenv("TARNEL_HWSIM_LOG");
        ::unsetenv("TARNEL_LOG_CAPTURE");
    }

    // The requests of the log other than open and close.
    std::vector<hwsim::Transaction> requests() const
    {
        // Leaving out open and close keeps only the requests a call makes on the open device file.
        std::vector<hwsim::Transaction> out;
        for (const auto& t : hw.transactions())
        {
            if (t.op != "open" && t.op != "close")
            {
                out.push_back(t);
            }
        }
        return out;
    }

    std::string logged() const
    {
        return testbench::readFile(capture);
    }

    // Must stay declared first: hw and capture are both initialized from its path.
    TempDir dir{"tarnel-bus"};
    hwsim::Control hw;
    std::string capture = dir.path() + "/syslog";
};

// ---- I2C family

TEST_F(DeviceBusTest, WriteReadIsOneForcedRdwrWithTwoMessages)
{
    // Three bytes read from 0x10 are registers 0x10, 0x11 and 0x12.
    Bytes value(3);
    ASSERT_EQ(0, i2c_write_read_buffer(kBus, kDev, 0x10, value.data(), 3));
    EXPECT_EQ((Bytes{0xAA, 0xBB, 0xCC}), value);

    const auto log = requests();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("slave_force", log[0].op);
    EXPECT_EQ(kDev, log[0].arg);
    EXPECT_EQ("rdwr", log[1].op);
    // One message writes the single register byte and a second reads three, all in one combined
    // transfer after a forced bind.
    EXPECT_EQ("w1r3", log[1].msgs);
    EXPECT_EQ(Bytes{0x10}, log[1].written);
    // The device file is opened and closed around each call.
    const auto all = hw.transactions();
    // The first entry of the full log is the open and the last is the close, so the device file is
    // not held between calls.
    EXPECT_EQ("open", all.front().op);
    EXPECT_EQ("close", all.back().op);
}

TEST_F(DeviceBusTest, EachI2cFormHasItsRequestShape)
{
    struct Case
    {
        const char* name;
        std::function<int()> call;
        const char* msgs;
        Bytes written;
    };
    // byte and buffer only receive the read results; their values are not checked here.
    std::uint8_t byte = 0;
    Bytes buffer(2);
    const Bytes extWrite{0x11, 0x12};
    const std::vector<Case> cases{
        {"ext",
         [&] {
             // The ext form writes the caller's bytes unchanged, with no register byte in front,
             // so two bytes written and two read give "w2r2".
             return i2c_write_read_buffer_ext(kBus, kDev, extWrite.data(), 2,
                                              buffer.data(), 2);
         },
         "w2r2", extWrite},
        {"write_read",
         [&] { return i2c_write_read(kBus, kDev, 0x20, &byte); },
         "w1r1",
         {0x20}},
        {"write_buffer",
         [&] { return i2c_write_buffer(kBus, kDev, extWrite.data(), 2); }, "w2",
         extWrite},
        {"write",
         [&] { return i2c_write(kBus, kDev, 0x12, 0x5A); },
         "w2",
         {0x12, 0x5A}},
        {"read_buffer",
         [&] { return i2c_read_buffer(kBus, kDev, buffer.data(), 2); },
         "r2",
         {}},
        {"read", [&] { return i2c_read(kBus, kDev, &byte); }, "r1", {}},
    };
    for (const auto& c : cases)
    {
        // Clearing the log before each call leaves requests() holding only that call's bind and
        // transfer.
        hw.clearLog();
        EXPECT_EQ(0, c.call()) << c.name;
        const auto log = requests();
        ASSERT_EQ(2u, log.size()) << c.name;
        EXPECT_EQ("slave_force", log[0].op) << c.name;
        EXPECT_EQ("rdwr", log[1].op) << c.name;
        EXPECT_EQ(c.msgs, log[1].msgs) << c.name;
        EXPECT_EQ(c.written, log[1].written) << c.name;
        EXPECT_TRUE(log[1].ok()) << c.name;
    }
}

TEST_F(DeviceBusTest, I2cNullBuffersFailWithoutOpeningTheBus)
{
    const Bytes out{1};
    EXPECT_EQ(-1,
              i2c_write_read_buffer_ext(kBus, kDev, out.data(), 1, nullptr, 1));
    EXPECT_EQ(-1, i2c_write_buffer(kBus, kDev, nullptr, 1));
    EXPECT_EQ(-1, i2c_read_buffer(kBus, kDev, nullptr, 1));
    // The full log includes opens, so an empty log shows that none of the three calls opened the
    // device.
    EXPECT_TRUE(hw.transactions().empty());
}

// A failed open, bind or transfer is -1, and errno says why.
TEST_F(DeviceBusTest, I2cFailuresAreMinusOneWithErrno)
{
    std::uint8_t value = 0;
    struct Case
    {
        const char* name;
        std::function<int()> call;
        int error;
    };
    // Bus 77 has no device file, nothing answers at 0x33, the injected io failure hits the next
    // transfer, and 0x2A5 does not fit a seven-bit address.
    const std::vector<Case> cases{
        {"no such bus", [&] { return i2c_read(77, kDev, &value); }, ENOENT},
        {"nobody answers", [&] { return i2c_read(kBus, 0x33, &value); }, ENXIO},
        {"bus error",
         [&] {
             hw.fail(kBus, kDev, "io", 1);
             return i2c_write_read(kBus, kDev, 0x10, &value);
         },
         EIO},
        {"address beyond seven bits",
         [&] { return i2c_write(kBus, 0x2A5, 0x10, 1); }, EINVAL},
    };
    for (const auto& c : cases)
    {
        // errno is reset before each call so that a value left by an earlier case cannot pass the
        // check.
        errno = 0;
        EXPECT_EQ(-1, c.call()) << c.name;
        EXPECT_EQ(c.error, errno) << c.name;
    }
    // A normal read afterwards succeeds, so none of the failures, the injected one included,
    // leaves the bus unusable.
    EXPECT_EQ(0, i2c_write_read(kBus, kDev, 0x10, &value));
    EXPECT_EQ(0xAA, value);
}

// ---- SMBus family

// The bind, then PEC, then ten-bit addressing; a handle that asks for
// ten-bit addresses is switched to them before its address is bound.
TEST_F(DeviceBusTest, OpenSetsBindPecAndTenbitAsAsked)
{
    using Steps = std::vector<std::pair<std::string, unsigned long>>;
    struct Case
    {
        int force;
        unsigned flags;
        Steps steps;
    };
    // In flags, 0x08 turns PEC on and 0x02 turns ten-bit addressing on. For example 0xF5 is
    // 11110101 in binary: both of those bits are clear, so it gives the same steps as 0x00. 0x0A
    // sets both bits, so tenbit comes first, then the bind, then pec 1.
    const std::vector<Case> cases{
        {0, 0x00, {{"slave", kDev}, {"pec", 0}, {"tenbit", 0}}},
        {1, 0x00, {{"slave_force", kDev}, {"pec", 0}, {"tenbit", 0}}},
        {0, 0x08, {{"slave", kDev}, {"pec", 1}, {"tenbit", 0}}},
        {0, 0x02, {{"tenbit", 1}, {"slave", kDev}, {"pec", 0}}},
        // other bits are ignored
        {1, 0xF5, {{"slave_force", kDev}, {"pec", 0}, {"tenbit", 0}}},
        {1, 0x0A, {{"tenbit", 1}, {"slave_force", kDev}, {"pec", 1}}},
    };
    for (const auto& c : cases)
    {
        hw.clearLog();
        const int fd = smbus_open(kBus, kDev, c.force, c.flags);
        ASSERT_GE(fd, 0) << c.flags;
        EXPECT_EQ(0, smbus_close(fd));
        Steps steps;
        for (const auto& t : requests())
        {
            // A step logged without an argument becomes ~0UL, which matches no expected value.
            steps.emplace_back(t.op, t.arg.value_or(~0UL));
        }
        EXPECT_EQ(c.steps, steps) << c.flags;
    }
}

TEST_F(DeviceBusTest, TenbitHandleBindsAnAddressAboveSevenBits)
{
    hw.addDevice(kBus, {{"addr", "0x2a5"}, {"regs", {{"0x01", 0x42}}}});
    // The device is added after SetUp, so the description must be written again before the library
    // can see it.
    hw.writeDescription();
    // Without the ten-bit flag the bind of 0x2A5 is refused, so open fails.
    EXPECT_LT(smbus_open(kBus, 0x2A5, 0, 0), 0);
    const int fd = smbus_open(kBus, 0x2A5, 0, SMBUS_FLAG_TENBIT);
    ASSERT_GE(fd, 0);
    std::uint8_t value = 0;
    EXPECT_EQ(0, smbus_read_byte_data(fd, 0x01, &value));
    EXPECT_EQ(0x42, value);
    smbus_close(fd);
    const auto read = hw.transactions("smbus_byte_data");
    ASSERT_FALSE(read.empty());
    EXPECT_TRUE(read.back().tenbit);
}

TEST_F(DeviceBusTest, OpenOfAMissingBusLogsAndFails)
{
    errno = 0;
    EXPECT_EQ(-1, smbus_open(77, kDev, 1, 0));
    EXPECT_EQ(ENOENT, errno);
    // The expected text is matched exactly as the library logs it, repeated word included.
    EXPECT_THAT(logged(), HasSubstr("] Open smbus 77 failed failed! "));
}

// A bind the kernel refuses is logged as the address that failed; the
// result is -1 with errno set, and the device is closed again.
TEST_F(DeviceBusTest, RefusedBindLogsTheAddressAndFails)
{
    // With driverBound set, a plain bind is refused with EBUSY. The forced bind of 0x2A5 on a
    // seven-bit handle gets EINVAL. The forced bind of kDev after the loop still succeeds.
    hw.patch(kBus, kDev, {{"driverBound", true}});
    struct Case
    {
        int addr;
        int force;
        int error;
        const char* line;
    };
    const std::vector<Case> cases{
        {kDev, 0, EBUSY,
         "] Set smbus addr 0x58 failed! Device or resource "
         "busy\n"},
        {0x2A5, 1, EINVAL,
         "] Set smbus addr 0x2a5 failed! Invalid "
         "argument\n"},
    };
    for (const auto& c : cases)
    {
        ::truncate(capture.c_str(), 0);
        hw.clearLog();
        errno = 0;
        EXPECT_EQ(-1, smbus_open(kBus, c.addr, c.force, 0)) << c.addr;
        EXPECT_EQ(c.error, errno) << c.addr;
        EXPECT_THAT(logged(), HasSubstr(c.line));
        EXPECT_EQ(1, testbench::occurrences(logged(), "\n")) << logged();
        // The last step in the log is the close, so a failed bind does not leave the device file
        // open.
        EXPECT_EQ("close", hw.transactions().back().op) << c.addr;
    }
    const int fd = smbus_open(kBus, kDev, 1, 0);
    EXPECT_GE(fd, 0);
    smbus_close(fd);
}

TEST_F(DeviceBusTest, ByteAndWordTransfersAreOneSmbusRequestEach)
{
    const int fd = smbus_open(kBus, kDev, 1, 0);
    ASSERT_GE(fd, 0);
    // Clearing the log drops the open and the bind, so the log starts with the transfers.
    hw.clearLog();

    std::uint8_t byte = 0;
    std::uint16_t word = 0;
    ASSERT_EQ(0, smbus_read_byte_data(fd, 0x20, &byte));
    EXPECT_EQ(0x17, byte);
    ASSERT_EQ(0, smbus_read_word_data(fd, 0x88, &word));
    EXPECT_EQ(0xF3C0, word);
    ASSERT_EQ(0, smbus_write_byte_data(fd, 0x10, 0x5A));
    ASSERT_EQ(0, smbus_write_word_data(fd, 0x88, 0x1234));
    ASSERT_EQ(0, smbus_read_word_data(fd, 0x88, &word));
    EXPECT_EQ(0x1234, word);
    // Null output pointers fail before any request. The log therefore holds five requests, not
    // seven.
    EXPECT_EQ(-1, smbus_read_byte_data(fd, 0x20, nullptr));
    EXPECT_EQ(-1, smbus_read_word_data(fd, 0x88, nullptr));
    smbus_close(fd);

    const auto log = requests();
    ASSERT_EQ(5u, log.size());
    // A word goes on the wire low byte first: writing 0x1234 sends 0x34 then 0x12, and reading
    // 0xF3C0 receives 0xC0 then 0xF3.
    const std::vector<std::tuple<std::string, char, Bytes>> expected{
        {"smbus_byte_data", 'r', {0x20}},
        {"smbus_word_data", 'r', {0x88}},
        {"smbus_byte_data", 'w', {0x10, 0x5A}},
        {"smbus_word_data", 'w', {0x88, 0x34, 0x12}}, // low byte first
        {"smbus_word_data", 'r', {0x88}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(std::get<0>(expected[i]), log[i].op) << i;
        EXPECT_EQ(std::get<1>(expected[i]), log[i].dir) << i;
        EXPECT_EQ(std::get<2>(expected[i]), log[i].written) << i;
    }
    EXPECT_EQ((Bytes{0xC0, 0xF3}), log[1].read);
}

TEST_F(DeviceBusTest, TransferFailuresAreMinusOneWithErrno)
{
    const int fd = smbus_open(kBus, kDev, 1, 0);
    ASSERT_GE(fd, 0);
    // The preset 0x77 shows that a failed read leaves the caller's byte untouched.
    std::uint8_t byte = 0x77;
    errno = 0;
    EXPECT_EQ(-1, smbus_read_byte_data(fd, 0x55, &byte)); // undefined
    EXPECT_EQ(EIO, errno);
    EXPECT_EQ(0x77, byte);
    // Once the device is absent, reads and writes alike fail with ENXIO instead of EIO.
    hw.setPresent(kBus, kDev, false);
    std::uint16_t word = 0;
    errno = 0;
    EXPECT_EQ(-1, smbus_read_word_data(fd, 0x88, &word));
    EXPECT_EQ(ENXIO, errno);
    errno = 0;
    EXPECT_EQ(-1, smbus_write_byte_data(fd, 0x10, 1));
    EXPECT_EQ(ENXIO, errno);
    smbus_close(fd);
}

TEST_F(DeviceBusTest, PecHandleSendsAndChecksThePecByte)
{
    const int fd = smbus_open(kBus, kDev, 1, SMBUS_FLAG_PEC);
    ASSERT_GE(fd, 0);
    std::uint16_t word = 0;
    EXPECT_EQ(0, smbus_read_word_data(fd, 0x88, &word));
    EXPECT_EQ(0xF3C0, word);
    // One bad PEC byte makes the next read fail with EBADMSG. The write that follows still
    // succeeds on the same handle.
    hw.fail(kBus, kDev, "badpec", 1);
    errno = 0;
    EXPECT_EQ(-1, smbus_read_word_data(fd, 0x88, &word));
    EXPECT_EQ(EBADMSG, errno);
    EXPECT_EQ(0, smbus_write_byte_data(fd, 0x10, 0x01));
    smbus_close(fd);
    const auto log = hw.transactions("smbus_word_data");
    ASSERT_FALSE(log.empty());
    // The first word read is the good read above, and it was made with PEC on.
    EXPECT_TRUE(log.front().pec);

    // A device that sends no PEC fails every read of a PEC handle, and
    // answers the same read without PEC.
    const int plain = smbus_open(kBus, kNoPec, 1, 0);
    // Both handles are open on the same device at once; only the PEC handle's read fails.
    const int pec = smbus_open(kBus, kNoPec, 1, SMBUS_FLAG_PEC);
    ASSERT_GE(plain, 0);
    ASSERT_GE(pec, 0);
    EXPECT_EQ(0, smbus_read_word_data(plain, 0x88, &word));
    EXPECT_EQ(-1, smbus_read_word_data(pec, 0x88, &word));
    smbus_close(plain);
    smbus_close(pec);
}

TEST_F(DeviceBusTest, BlockReadCopiesOnlyIntoABufferLargeEnough)
{
    const int fd = smbus_open(kBus, kDev, 1, 0);
    ASSERT_GE(fd, 0);

    // Exactly the device's count: all bytes.
    Bytes data(40, 0);
    // len is the buffer's capacity on the way in and the device's count on the way out.
    // "GreatWall" is 9 bytes, and data[9] stays 0 because nothing past the count is written.
    std::uint8_t len = 9;
    ASSERT_EQ(0, smbus_read_block_data(fd, 0x99, data.data(), &len));
    EXPECT_EQ(9, len);
    EXPECT_EQ("GreatWall", std::string(data.begin(), data.begin() + 9));
    EXPECT_EQ(0, data[9]);

    // One less: nothing copied.
    Bytes small(40, 0);
    // A capacity of 8 is below the count of 9: the call returns -1, leaves the buffer all zero and
    // leaves len at 8.
    len = 8;
    EXPECT_EQ(-1, smbus_read_block_data(fd, 0x99, small.data(), &len));
    EXPECT_EQ(Bytes(40, 0), small);
    EXPECT_EQ(8, len);
    // The expected text is matched exactly as the library logs it.
    EXPECT_THAT(logged(), HasSubstr("Buffer(length 8) is too small to saving "
                                    "data(length 9)!"));

    // The largest block.
    len = 32;
    ASSERT_EQ(0, smbus_read_block_data(fd, 0x9e, data.data(), &len));
    EXPECT_EQ(32, len);
    EXPECT_EQ(Bytes(32, 0x41), Bytes(data.begin(), data.begin() + 32));

    // Null pointers fail before any request. The three logged block reads are the two reads of
    // 0x99 and the one of 0x9e, so the too-small read still went to the device.
    EXPECT_EQ(-1, smbus_read_block_data(fd, 0x99, nullptr, &len));
    EXPECT_EQ(-1, smbus_read_block_data(fd, 0x99, data.data(), nullptr));
    smbus_close(fd);

    const auto log = hw.transactions("smbus_block_data");
    ASSERT_EQ(3u, log.size());
    EXPECT_EQ('r', log[0].dir);
    EXPECT_EQ(Bytes{0x99}, log[0].written);
}

TEST_F(DeviceBusTest, BlockWriteSendsCountAndDataUpToThirtyTwoBytes)
{
    const int fd = smbus_open(kBus, kDev, 1, 0);
    ASSERT_GE(fd, 0);
    hw.clearLog();

    const Bytes full(32, 0x5A);
    // 32 bytes is the largest block that is accepted.
    EXPECT_EQ(0, smbus_write_block_data(fd, 0x9e, full.data(), 32));
    // Over the SMBus limit: refused before any request.
    const Bytes tooLong(200, 0x11);
    // Counts of 33 and 200 are refused, as is a null buffer. The log holds only this write and the
    // read-back.
    EXPECT_EQ(-1, smbus_write_block_data(fd, 0x9e, tooLong.data(), 33));
    EXPECT_EQ(-1, smbus_write_block_data(fd, 0x9e, tooLong.data(), 200));
    EXPECT_EQ(-1, smbus_write_block_data(fd, 0x9e, nullptr, 1));

    Bytes back(32);
    std::uint8_t len = 32;
    ASSERT_EQ(0, smbus_read_block_data(fd, 0x9e, back.data(), &len));
    EXPECT_EQ(full, back);
    smbus_close(fd);

    const auto log = hw.transactions("smbus_block_data");
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ('w', log[0].dir);
    // The written bytes are the command 0x9e, the count 32 and then the 32 data bytes, 34 in all.
    Bytes sent{0x9e, 32};
    sent.insert(sent.end(), full.begin(), full.end());
    EXPECT_EQ(sent, log[0].written);
    EXPECT_EQ('r', log[1].dir);
    // Transfers log nothing of their own.
    EXPECT_EQ("", logged());
}

} // namespace
