// The simulated hardware seen through the real system calls: this program
// is not linked with the preload library, it runs under LD_PRELOAD like a
// daemon under test.
#include "hwsim/control.hpp"
#include "pec_reference.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <vector>

namespace
{

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using testbench::TempDir;

constexpr int kBus = 3;
constexpr std::uint16_t kDev = 0x58;

// The result of a system call: the value, or -errno.
int result(int value)
{
    // Turns a failed call into a negative errno so that tests can compare one number, e.g. -1 with
    // errno ENXIO becomes -ENXIO. Values of zero or more pass through unchanged.
    return value < 0 ? -errno : value;
}

// Sends one SMBus transfer through I2C_SMBUS. `data` may be null for sizes that carry no data,
// such as the quick and send-byte calls below.
int smbus(int fd, std::uint8_t readWrite, std::uint8_t command,
          std::uint32_t size, i2c_smbus_data* data)
{
    i2c_smbus_ioctl_data request{readWrite, command, size, data};
    return result(ioctl(fd, I2C_SMBUS, &request));
}

// One I2C_RDWR request: write `out`, then (when `in` is not empty) read
// in.size() bytes, to `addr`.
int writeRead(int fd, std::uint16_t addr, Bytes out, Bytes& in,
              std::uint16_t flags = 0)
{
    // An empty `out` or `in` adds no message, so a plain read, a plain write or a combined
    // write-then-read can be built. I2C_RDWR returns the number of messages done, so a successful
    // call returns 1 or 2.
    std::vector<i2c_msg> messages;
    if (!out.empty())
    {
        // `out` is taken by value so that its buffer is writable and outlives the ioctl, since
        // i2c_msg wants a non-const pointer.
        messages.push_back(
            {addr, flags, static_cast<std::uint16_t>(out.size()), out.data()});
    }
    if (!in.empty())
    {
        // The read message keeps the caller's flags, such as I2C_M_TEN, and adds I2C_M_RD.
        messages.push_back({addr, static_cast<std::uint16_t>(flags | I2C_M_RD),
                            static_cast<std::uint16_t>(in.size()), in.data()});
    }
    i2c_rdwr_ioctl_data request{messages.data(),
                                static_cast<std::uint32_t>(messages.size())};
    return result(ioctl(fd, I2C_RDWR, &request));
}

// Every test gets its own description, journal and log, named through the
// environment the preload library reads.
class HwsimTest : public ::testing::Test
{
protected:
    // `dir` is declared before `hw`, so it is built first and its path is valid here; reordering
    // the members would break this.
    HwsimTest() : hw(dir.path())
    {
        // Register 0x20 and word 0x8b are the read-only ones, as the refusal cases further down
        // rely on. 0x9a and 0x9e are block registers.
        hw.addDevice(kBus, {{"addr", "0x58"},
                            {"regs",
                             {{"0x10", 0xAA},
                              {"0x11", 0xBB},
                              {"0x12", 0xCC},
                              {"0x20", hwsim::byte(0x01, true)},
                              {"0x88", hwsim::word(0x1234)},
                              {"0x8b", hwsim::word(0xBEEF, true)},
                              {"0x9a", hwsim::block("ACME")},
                              {"0x9e", hwsim::block(Bytes{1, 2, 3})}}}});
        // A described but absent device at 0x50, so that a missing acknowledgement can be tested
        // apart from an address no description names.
        hw.addDevice(
            kBus,
            {{"addr", "0x50"}, {"present", false}, {"regs", {{"0x00", 1}}}});
    }

    void SetUp() override
    {
        // The description is written once here. A test that adds devices after this must call
        // writeDescription again before opening the bus.
        hw.writeDescription();
        ::setenv("TARNEL_HWSIM", hw.descriptionPath().c_str(), 1);
        ::setenv("TARNEL_HWSIM_LOG", hw.logPath().c_str(), 1);
    }

    void TearDown() override
    {
        // Every descriptor opened through openDevice or pushed by a test is closed here. A test
        // that closes one itself must drop it from `fds`.
        for (int fd : fds)
        {
            ::close(fd);
        }
        ::unsetenv("TARNEL_HWSIM");
        ::unsetenv("TARNEL_HWSIM_LOG");
        ::unsetenv("TARNEL_ROOT");
    }

    // Opens the bus and binds `addr` (I2C_SLAVE).
    int openDevice(std::uint16_t addr = kDev, int bus = kBus)
    {
        const std::string path = "/dev/i2c-" + std::to_string(bus);
        const int fd = ::open(path.c_str(), O_RDWR);
        EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
        if (fd >= 0)
        {
            fds.push_back(fd);
            // Binding the address is checked as part of opening, so each test starts with an fd
            // already aimed at a device.
            EXPECT_EQ(0, result(ioctl(fd, I2C_SLAVE, addr)));
        }
        return fd;
    }

    hwsim::Transaction lastOf(const std::string& op)
    {
        // The log holds the transactions of every process using this description, in order. The
        // last entry of an op is the one the test just made.
        const auto all = hw.transactions(op);
        EXPECT_FALSE(all.empty()) << "no " << op << " in the log";
        // Returns an empty Transaction when none was logged, so the checks that follow fail rather
        // than read past the end.
        return all.empty() ? hwsim::Transaction{} : all.back();
    }

    TempDir dir{"hwsim"};
    hwsim::Control hw;
    std::vector<int> fds;
};

TEST_F(HwsimTest, WriteThenReadInOneRdwrAutoIncrementsByteRegisters)
{
    const int fd = openDevice();
    Bytes in(3);
    // Two messages: the one-byte pointer write and the three-byte read. The read runs from 0x10
    // through 0x12.
    ASSERT_EQ(2, writeRead(fd, kDev, {0x10}, in));
    EXPECT_EQ((Bytes{0xAA, 0xBB, 0xCC}), in);

    // A write of pointer and data stores byte after byte.
    Bytes none;
    // With only a write message, the ioctl reports one message done. The bytes after the pointer
    // land in 0x10 and 0x11.
    ASSERT_EQ(1, writeRead(fd, kDev, {0x10, 0x01, 0x02}, none));
    in.assign(2, 0);
    ASSERT_EQ(2, writeRead(fd, kDev, {0x10}, in));
    EXPECT_EQ((Bytes{0x01, 0x02}), in);

    // A word register streams low byte first, then 0xFF; a block register
    // its count first.
    in.assign(3, 0);
    // Reading three bytes from the two-byte word register shows what follows its end.
    ASSERT_EQ(2, writeRead(fd, kDev, {0x88}, in));
    EXPECT_EQ((Bytes{0x34, 0x12, 0xFF}), in);
    in.assign(5, 0);
    ASSERT_EQ(2, writeRead(fd, kDev, {0x9a}, in));
    EXPECT_EQ((Bytes{4, 'A', 'C', 'M', 'E'}), in);

    // The log entry of the block read just above. "w1r5" describes its one written byte and five
    // read bytes.
    const auto t = lastOf("rdwr");
    EXPECT_EQ(kBus, t.bus);
    EXPECT_EQ(kDev, t.addr);
    EXPECT_EQ("w1r5", t.msgs);
    EXPECT_EQ((Bytes{0x9a}), t.written);
    EXPECT_EQ(in, t.read);
    EXPECT_TRUE(t.ok());
}

TEST_F(HwsimTest, RdwrBlockReadTakesItsLengthFromTheDevice)
{
    const int fd = openDevice();
    std::uint8_t command = 0x9a;
    Bytes in(1 + I2C_SMBUS_BLOCK_MAX, 0);
    // With I2C_M_RECV_LEN the first buffer byte is preset before the call, and the call rewrites
    // `len` to the length actually received.
    in[0] = 1; // the count byte comes besides the data
    i2c_msg messages[] = {
        {kDev, 0, 1, &command},
        {kDev, I2C_M_RD | I2C_M_RECV_LEN, static_cast<std::uint16_t>(in.size()),
         in.data()},
    };
    i2c_rdwr_ioctl_data request{messages, 2};
    ASSERT_EQ(2, result(ioctl(fd, I2C_RDWR, &request)));
    // Five bytes: the count byte 4 plus the four data bytes of the block.
    EXPECT_EQ(5, messages[1].len);
    EXPECT_EQ((Bytes{4, 'A', 'C', 'M', 'E'}),
              Bytes(in.begin(), in.begin() + 5));
    EXPECT_EQ("w1r*", lastOf("rdwr").msgs);

    // The buffer must hold a whole block.
    in[0] = 1;
    // 32 bytes cannot hold a count byte plus a full 32-byte block, so the request is refused
    // before any transfer.
    messages[1].len = I2C_SMBUS_BLOCK_MAX;
    EXPECT_EQ(-EINVAL, result(ioctl(fd, I2C_RDWR, &request)));
}

TEST_F(HwsimTest, RdwrRefusesReadOnlyAndUndefinedRegistersAndBadRequests)
{
    const int fd = openDevice();
    Bytes none;
    Bytes in(1);
    // Writing to the read-only register 0x20 fails with EIO rather than ENXIO, because the device
    // itself is present and answers.
    EXPECT_EQ(-EIO, writeRead(fd, kDev, {0x20, 0x05}, none));
    EXPECT_EQ(-EIO, writeRead(fd, kDev, {0x40}, in));
    // No device is described at 0x33, so nothing acknowledges the address.
    EXPECT_EQ(-ENXIO, writeRead(fd, 0x33, {0x00}, in));
    i2c_rdwr_ioctl_data empty{nullptr, 0};
    // An I2C_RDWR request with zero messages is refused as invalid.
    EXPECT_EQ(-EINVAL, result(ioctl(fd, I2C_RDWR, &empty)));
    // The first rdwr in the log is the refused write to 0x20 at the start of this test.
    EXPECT_EQ("EIO", hwsim::errnoName(hw.transactions("rdwr").front().error));
}

TEST_F(HwsimTest, EverySmbusSizeReachesTheRegisters)
{
    const int fd = openDevice();
    i2c_smbus_data data{};

    // A quick write carries no data, so a null pointer is passed.
    EXPECT_EQ(0, smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr));

    // Send byte sets the pointer, receive byte reads and advances it.
    EXPECT_EQ(0, smbus(fd, I2C_SMBUS_WRITE, 0x11, I2C_SMBUS_BYTE, nullptr));
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data));
    EXPECT_EQ(0xBB, data.byte);
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data));
    EXPECT_EQ(0xCC, data.byte);

    data.byte = 0x5A;
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_WRITE, 0x10, I2C_SMBUS_BYTE_DATA, &data));
    data.byte = 0;
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x10, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(0x5A, data.byte);

    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(0x1234, data.word);
    data.word = 0xA55A;
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_WRITE, 0x88, I2C_SMBUS_WORD_DATA, &data));
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(0xA55A, data.word);
    auto word = lastOf("smbus_word_data");
    // The last word transaction is the read-back after the write. It logs the command as written
    // and the word low byte first.
    EXPECT_EQ('r', word.dir);
    EXPECT_EQ(0x88, word.cmd);
    EXPECT_EQ((Bytes{0x88}), word.written);
    EXPECT_EQ((Bytes{0x5A, 0xA5}), word.read);

    // Process call: the word written, then the register read back.
    data.word = 0x0102;
    // The process call writes 0x0102 to 0x88 and returns the register read back, so the same word
    // comes back.
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_WRITE, 0x88, I2C_SMBUS_PROC_CALL, &data));
    EXPECT_EQ(0x0102, data.word);
    EXPECT_EQ('x', lastOf("smbus_proc_call").dir);

    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x9a, I2C_SMBUS_BLOCK_DATA, &data));
    EXPECT_EQ((Bytes{4, 'A', 'C', 'M', 'E'}),
              Bytes(data.block, data.block + 5));
    // For SMBus block calls, block[0] is the count and the data follows it.
    data.block[0] = 2;
    data.block[1] = 'o';
    data.block[2] = 'k';
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_WRITE, 0x9a, I2C_SMBUS_BLOCK_DATA, &data));
    // The bus-level write logs the command, then the count, then the data.
    EXPECT_EQ((Bytes{0x9a, 2, 'o', 'k'}), lastOf("smbus_block_data").written);
    data = {};
    // The block register now holds the two bytes written, so a fresh read returns the new count 2.
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x9a, I2C_SMBUS_BLOCK_DATA, &data));
    EXPECT_EQ((Bytes{2, 'o', 'k'}), Bytes(data.block, data.block + 3));

    data.block[0] = 1;
    data.block[1] = 'x';
    ASSERT_EQ(
        0, smbus(fd, I2C_SMBUS_WRITE, 0x9e, I2C_SMBUS_BLOCK_PROC_CALL, &data));
    EXPECT_EQ((Bytes{1, 'x'}), Bytes(data.block, data.block + 2));

    // I2C block: the count comes from the caller, no count byte on the bus.
    data.block[0] = 3;
    ASSERT_EQ(0,
              smbus(fd, I2C_SMBUS_READ, 0x10, I2C_SMBUS_I2C_BLOCK_DATA, &data));
    EXPECT_EQ((Bytes{3, 0x5A, 0xBB, 0xCC}), Bytes(data.block, data.block + 4));
    data.block[0] = 2;
    data.block[1] = 0x11;
    data.block[2] = 0x22;
    // Writing two bytes at 0x11 changes 0x11 and 0x12. The read-back below asks for the same two
    // bytes.
    ASSERT_EQ(
        0, smbus(fd, I2C_SMBUS_WRITE, 0x11, I2C_SMBUS_I2C_BLOCK_DATA, &data));
    data.block[0] = 2;
    ASSERT_EQ(0,
              smbus(fd, I2C_SMBUS_READ, 0x11, I2C_SMBUS_I2C_BLOCK_DATA, &data));
    EXPECT_EQ((Bytes{2, 0x11, 0x22}), Bytes(data.block, data.block + 3));

    // Each SMBus size tried above must have left at least one entry under its own op name.
    for (const char* op :
         {"smbus_quick", "smbus_byte", "smbus_byte_data", "smbus_word_data",
          "smbus_proc_call", "smbus_block_data", "smbus_block_proc_call",
          "smbus_i2c_block_data"})
    {
        EXPECT_FALSE(hw.transactions(op).empty()) << op;
    }
}

TEST_F(HwsimTest, SmbusLimitsAndRefusals)
{
    // A 33-byte block is more than an SMBus block read can return, which is what the first case
    // below expects as EPROTO.
    hw.setRegister(kBus, kDev, 0x70, hwsim::block(Bytes(33, 0x01)));
    // A malformed register value is refused and defines nothing.
    hw.setRegister(kBus, kDev, 0x41, {{"bogus", 1}});
    const int fd = openDevice();
    i2c_smbus_data data{};
    struct Case
    {
        std::uint8_t readWrite;
        std::uint8_t command;
        std::uint32_t size;
        std::uint8_t count; // block[0]
        int expected;
    };
    // Write block counts of 0 and of 33 fall outside 1..32, and an I2C block read of 0 bytes is
    // also refused, all as EINVAL.
    const Case cases[] = {
        {I2C_SMBUS_READ, 0x70, I2C_SMBUS_BLOCK_DATA, 0, -EPROTO},
        {I2C_SMBUS_WRITE, 0x9a, I2C_SMBUS_BLOCK_DATA, 0, -EINVAL},
        {I2C_SMBUS_WRITE, 0x9a, I2C_SMBUS_BLOCK_DATA, 33, -EINVAL},
        {I2C_SMBUS_READ, 0x10, I2C_SMBUS_I2C_BLOCK_DATA, 0, -EINVAL},
        {I2C_SMBUS_WRITE, 0x20, I2C_SMBUS_BYTE_DATA, 0, -EIO}, // read-only
        {I2C_SMBUS_WRITE, 0x8b, I2C_SMBUS_WORD_DATA, 0, -EIO}, // read-only
        {I2C_SMBUS_READ, 0x41, I2C_SMBUS_BYTE_DATA, 0, -EIO},  // undefined
        {I2C_SMBUS_WRITE, 0x41, I2C_SMBUS_BYTE_DATA, 0, -EIO}, // undefined
        {I2C_SMBUS_READ, 0x10, 9, 0, -EINVAL},                 // no such size
    };
    for (const Case& c : cases)
    {
        // Only the count is reset between cases. The rest of `data` carries over from the previous
        // call.
        data.block[0] = c.count;
        EXPECT_EQ(c.expected, smbus(fd, c.readWrite, c.command, c.size, &data))
            << "command " << int(c.command) << " size " << c.size;
    }
    data.block[0] = 0;
    // The read-only register still holds its described 0x01 after the refused write above.
    EXPECT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x20, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(0x01, data.byte) << "a refused write leaves the register";
}

TEST_F(HwsimTest, SlaveRespectsADriverAndSlaveForceDoesNot)
{
    // Marking the device as bound to a driver makes the plain I2C_SLAVE bind fail with EBUSY, as
    // it would on a real bus.
    hw.patch(kBus, kDev, {{"driverBound", true}});
    const int fd = ::open("/dev/i2c-3", O_RDWR);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    EXPECT_EQ(-EBUSY, result(ioctl(fd, I2C_SLAVE, kDev)));
    EXPECT_EQ(0, result(ioctl(fd, I2C_SLAVE_FORCE, kDev)));
    i2c_smbus_data data{};
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));

    EXPECT_EQ("EBUSY", hwsim::errnoName(lastOf("slave").error));
    const auto bound = lastOf("slave_force");
    EXPECT_EQ(kDev, bound.arg);
    EXPECT_TRUE(bound.ok());
    // Transfers made after a forced bind carry the force mark in the log.
    EXPECT_TRUE(lastOf("smbus_word_data").force);

    // Without ten-bit mode, addresses above 0x7F are invalid.
    EXPECT_EQ(-EINVAL, result(ioctl(fd, I2C_SLAVE, 0x80)));
}

TEST_F(HwsimTest, TenBitAddressingIsRecordedAndReachesTenBitDevices)
{
    // The device is added through the journal rather than the description, so a running process
    // picks it up on its next call.
    hw.appendControl(
        {{"bus", kBus}, {"addr", "0x2a5"}, {"regs", {{"0x00", 0x42}}}});
    const int fd = ::open("/dev/i2c-3", O_RDWR);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    // Ten-bit mode must be set before binding 0x2a5, which does not fit in seven bits.
    ASSERT_EQ(0, result(ioctl(fd, I2C_TENBIT, 1)));
    ASSERT_EQ(0, result(ioctl(fd, I2C_SLAVE, 0x2a5)));
    i2c_smbus_data data{};
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x00, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(0x42, data.byte);
    const auto t = lastOf("smbus_byte_data");
    EXPECT_TRUE(t.tenbit);
    EXPECT_EQ(0x2a5, t.addr);
    EXPECT_EQ(1UL, lastOf("tenbit").arg);

    Bytes in(1);
    // For I2C_RDWR the ten-bit flag travels on each message rather than on the descriptor.
    EXPECT_EQ(2, writeRead(fd, 0x2a5, {0x00}, in, I2C_M_TEN));
    EXPECT_TRUE(lastOf("rdwr").tenbit);
}

TEST_F(HwsimTest, PecIsGeneratedCheckedAndCanBeBroken)
{
    // 0x59 answers without PEC and 0x5a insists on it; both are added before the description is
    // rewritten below.
    hw.addDevice(kBus, {{"addr", "0x59"},
                        {"pec", "none"},
                        {"regs", {{"0x88", hwsim::word(7)}}}});
    hw.addDevice(
        kBus, {{"addr", "0x5a"}, {"pec", "required"}, {"regs", {{"0x01", 0}}}});
    // Rewriting the file before any bus is opened makes the two added devices part of the
    // description.
    hw.writeDescription();

    const int fd = openDevice();
    ASSERT_EQ(0, result(ioctl(fd, I2C_PEC, 1)));
    i2c_smbus_data data{};
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(0x1234, data.word);
    EXPECT_TRUE(lastOf("smbus_word_data").pec);
    data.byte = 0x33;
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_WRITE, 0x10, I2C_SMBUS_BYTE_DATA, &data));
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x9a, I2C_SMBUS_BLOCK_DATA, &data));

    // One corrupted reply, then good ones again.
    hw.fail(kBus, kDev, "badpec", 1);
    // The one failure is used up by this read, so the next read succeeds.
    EXPECT_EQ(-EBADMSG,
              smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    // Without PEC the corrupted byte goes unnoticed.
    hw.fail(kBus, kDev, "badpec");
    ASSERT_EQ(0, result(ioctl(fd, I2C_PEC, 0)));
    EXPECT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    hw.fail(kBus, kDev, "none");

    // A device without PEC fails PEC reads only.
    const int none = openDevice(0x59);
    EXPECT_EQ(0, smbus(none, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    // With PEC on, the device's reply has no valid PEC byte, so the read is reported as EBADMSG.
    ASSERT_EQ(0, result(ioctl(none, I2C_PEC, 1)));
    EXPECT_EQ(-EBADMSG,
              smbus(none, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));

    // A device that requires PEC refuses writes without it or with a bad
    // one, and takes a good one.
    const int required = openDevice(0x5a);
    data.byte = 9;
    // PEC is off on this descriptor, so the write reaches the device with no PEC byte and is
    // refused.
    EXPECT_EQ(-EIO, smbus(required, I2C_SMBUS_WRITE, 0x01, I2C_SMBUS_BYTE_DATA,
                          &data));
    // The PEC covers the address byte with the write bit clear (0x5a << 1 = 0xb4), the command
    // 0x01 and the data 0x07, as the device sees them.
    const std::uint8_t good = hwsim::test::pec({0x5a << 1, 0x01, 0x07});
    Bytes none2;
    // Flipping the lowest bit of the PEC is enough for the device to refuse the write.
    EXPECT_EQ(-EIO, writeRead(required, 0x5a,
                              {0x01, 0x07, std::uint8_t(good ^ 1)}, none2));
    // With the right PEC the write is taken, and 0x01 now holds 0x07, which the PEC read below
    // returns.
    EXPECT_EQ(1, writeRead(required, 0x5a, {0x01, 0x07, good}, none2));
    ASSERT_EQ(0, result(ioctl(required, I2C_PEC, 1)));
    ASSERT_EQ(
        0, smbus(required, I2C_SMBUS_READ, 0x01, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(0x07, data.byte);
    ASSERT_EQ(
        0, smbus(required, I2C_SMBUS_WRITE, 0x01, I2C_SMBUS_BYTE_DATA, &data));
}

TEST_F(HwsimTest, AbsentDevicesDoNotAcknowledge)
{
    // 0x50 is described with "present" false, so every kind of transfer to it fails with ENXIO.
    const int fd = openDevice(0x50);
    i2c_smbus_data data{};
    EXPECT_EQ(-ENXIO,
              smbus(fd, I2C_SMBUS_READ, 0x00, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(-ENXIO, smbus(fd, I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr));
    Bytes in(1);
    EXPECT_EQ(-ENXIO, writeRead(fd, 0x50, {0x00}, in));
    // 0x51 is not described at all and fails the same way as the absent device.
    EXPECT_EQ(-ENXIO, writeRead(fd, 0x51, {0x00}, in));
    EXPECT_EQ("ENXIO", hwsim::errnoName(lastOf("smbus_byte_data").error));

    // A bus the description does not name does not exist.
    EXPECT_EQ(-ENOENT, result(::open("/dev/i2c-4", O_RDWR)));
}

TEST_F(HwsimTest, RuntimeChangesReachARunningProcess)
{
    const int fd = openDevice();
    i2c_smbus_data data{};
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    ASSERT_EQ(0x1234, data.word);

    // Each change is a journal line. The next call from this process picks it up before touching
    // the device.
    hw.setRegister(kBus, kDev, 0x88, hwsim::word(0x4321));
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(0x4321, data.word);

    hw.setPresent(kBus, kDev, false);
    EXPECT_EQ(-ENXIO,
              smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    hw.setPresent(kBus, kDev, true);
    EXPECT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));

    // Two failures, then the device answers again.
    hw.fail(kBus, kDev, "nack", 2);
    EXPECT_EQ(-ENXIO,
              smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(-ENXIO,
              smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    // A timeout with no count fails every transfer until it is cleared with "none".
    hw.fail(kBus, kDev, "timeout");
    EXPECT_EQ(-ETIMEDOUT,
              smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(-ETIMEDOUT,
              smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    hw.fail(kBus, kDev, "none");
    EXPECT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));

    // A bad journal line is skipped, the lines after it still apply; new
    // buses and devices appear.
    testbench::writeFile(hw.controlPath(),
                         testbench::readFile(hw.controlPath()) + "{not json\n");
    hw.appendControl({{"bus", 7}, {"addr", "0x10"}, {"regs", {{"0x00", 5}}}});
    const int other = openDevice(0x10, 7);
    ASSERT_EQ(0,
              smbus(other, I2C_SMBUS_READ, 0x00, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(5, data.byte);

    // A replaced journal starts again from the description.
    ::unlink(hw.controlPath().c_str());
    // The replaced journal holds only this failure, so the process reloads the description and
    // applies it.
    hw.fail(kBus, kDev, "io");
    EXPECT_EQ(-EIO,
              smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    ::unlink(hw.controlPath().c_str());
    // A second replacement holds only the presence change. The "io" failure and the earlier 0x4321
    // are gone, and 0x88 is back to the described 0x1234.
    hw.setPresent(kBus, 0x50, true);
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    EXPECT_EQ(0x1234, data.word);
}

TEST_F(HwsimTest, RuntimeChangesReachOtherProcesses)
{
    // `ready` tells the parent that the child has bound its device. `go` holds the child back
    // until the register has changed.
    int ready[2];
    int go[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(go));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The child has its device open before the change is made.
        const int fd = ::open("/dev/i2c-3", O_RDWR);
        i2c_smbus_data data{};
        char byte = 0;
        // Failures are collected rather than asserted, because gtest assertions cannot be reported
        // from a forked child.
        const bool opened = fd >= 0 && ioctl(fd, I2C_SLAVE, kDev) == 0;
        [[maybe_unused]] auto told = ::write(ready[1], "r", 1);
        // The child blocks here until the parent has appended the change, so its read comes after
        // a change it did not see at open time.
        const bool released = ::read(go[0], &byte, 1) == 1;
        const bool read =
            smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data) == 0;
        ::_exit(opened && released && read && data.word == 0x5678 ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    // Changed only after the child reports ready, so the child's device is already open when the
    // journal grows.
    hw.setRegister(kBus, kDev, 0x88, hwsim::word(0x5678));
    ASSERT_EQ(1, ::write(go[1], "g", 1));
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]})
    {
        ::close(fd);
    }

    // A process started later applies the journal too.
    if (::access("/usr/sbin/i2cget", X_OK) == 0)
    {
        // A new process reads the description and then the whole journal, so it sees 0x5678 rather
        // than the described 0x1234.
        testbench::Process get(
            {"/usr/sbin/i2cget", "-y", "3", "0x58", "0x88", "w"}, hw.env());
        ASSERT_TRUE(get.wait(std::chrono::seconds(20)));
        EXPECT_THAT(get.output(), HasSubstr("0x5678"));
    }
}

TEST_F(HwsimTest, PlainReadAndWriteTalkToTheBoundAddress)
{
    const int fd = openDevice();
    const std::uint8_t pointer[] = {0x11, 0x77};
    // A two-byte write sets the pointer to 0x11 and stores 0x77 there.
    ASSERT_EQ(2, ::write(fd, pointer, 2));
    // A one-byte write only moves the pointer back to 0x11, so the two-byte read returns 0x11 then
    // 0x12.
    ASSERT_EQ(1, ::write(fd, pointer, 1));
    std::uint8_t in[2] = {};
    ASSERT_EQ(2, ::read(fd, in, 2));
    EXPECT_EQ(0x77, in[0]);
    EXPECT_EQ(0xCC, in[1]);
    EXPECT_EQ((Bytes{0x77, 0xCC}), lastOf("read").read);

    // Success leaves errno as it was (the journal file does not exist).
    ASSERT_EQ(1, ::write(fd, pointer, 1));
    // EINTR is planted before a read that succeeds, to show that the simulation does not overwrite
    // errno on success.
    errno = EINTR;
    ASSERT_EQ(1, ::read(fd, in, 1));
    EXPECT_EQ(EINTR, errno);
    EXPECT_EQ((Bytes{0x11}), lastOf("write").written);
}

TEST_F(HwsimTest, LogLinesHaveTheDocumentedShape)
{
    const int fd = openDevice();
    ASSERT_EQ(0, result(ioctl(fd, I2C_PEC, 1)));
    i2c_smbus_data data{};
    ASSERT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x88, I2C_SMBUS_WORD_DATA, &data));
    ::close(fd);
    fds.clear();

    const std::string text = testbench::readFile(hw.logPath());
    const std::string pid = "pid=" + std::to_string(getpid()) + " ";
    // Bytes are logged as hex without separators, the read word low byte first ("3412" for
    // 0x1234). "flags=pec" comes from the I2C_PEC set above.
    EXPECT_THAT(text,
                HasSubstr(pid + "bus=3 addr=0x58 op=smbus_word_data dir=r "
                                "cmd=0x88 arg=- msgs=- flags=pec w=88 r=3412 "
                                "res=ok\n"));
    const auto all = hw.transactions();
    // Open, bind, PEC, the word read and the close. all[3] is the word read already matched in the
    // text above.
    ASSERT_EQ(5U, all.size()) << text;
    EXPECT_EQ("open", all[0].op);
    EXPECT_EQ("slave", all[1].op);
    EXPECT_EQ("pec", all[2].op);
    EXPECT_EQ("close", all[4].op);
}

TEST_F(HwsimTest, OtherFilesAndPathsPassThrough)
{
    const std::string path = dir.path() + "/plain.txt";
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, ::write(fd, "hello", 5));
    ASSERT_EQ(0, ::lseek(fd, 0, SEEK_SET));
    char text[8] = {};
    ASSERT_EQ(5, ::read(fd, text, sizeof(text)));
    EXPECT_STREQ("hello", text);
    // An ioctl on an ordinary file reaches the real kernel, which answers ENOTTY.
    EXPECT_EQ(-ENOTTY, result(ioctl(fd, I2C_SLAVE, kDev)));
    EXPECT_EQ(0, ::close(fd));
    // A path that only begins like a bus device is not simulated and fails as a missing file.
    EXPECT_EQ(-ENOENT, result(::open("/dev/i2c-3x", O_RDWR)));
    // Nothing above touched a simulated bus, so the log stays empty.
    EXPECT_TRUE(hw.transactions().empty());
}

TEST_F(HwsimTest, AReusedDescriptorNumberIsNoLongerSimulated)
{
    const std::string path = dir.path() + "/plain.txt";
    testbench::writeFile(path, "data");
    const int fd = openDevice();
    const int file = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    // dup2 closes the simulated descriptor and reuses its number for the plain file. Later calls
    // on that number must go to the real file.
    ASSERT_EQ(fd, ::dup2(file, fd)); // the bus device is closed behind us
    ::close(file);
    char text[8] = {};
    EXPECT_EQ(4, ::read(fd, text, sizeof(text)));
    EXPECT_STREQ("data", text);
    EXPECT_EQ(-ENOTTY, result(ioctl(fd, I2C_SLAVE, kDev)));
    // The read went to the plain file, so no simulated read was logged.
    EXPECT_TRUE(hw.transactions("read").empty());
}

TEST_F(HwsimTest, RootedAndOpenatPathsAreSimulatedToo)
{
    testbench::TempRoot root;
    // The bus path under the temporary root, opened through openat, is recognised as a bus.
    const int fd = ::openat(AT_FDCWD, root.at("/dev/i2c-3").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    ASSERT_EQ(0, result(ioctl(fd, I2C_SLAVE, kDev)));
    i2c_smbus_data data{};
    EXPECT_EQ(0, smbus(fd, I2C_SMBUS_READ, 0x10, I2C_SMBUS_BYTE_DATA, &data));
    EXPECT_EQ(0xAA, data.byte);
    // The /dev/i2c/N form is recognised as the same bus.
    const int slash = ::open("/dev/i2c/3", O_RDWR);
    EXPECT_GE(slash, 0);
    fds.push_back(slash);
}

TEST_F(HwsimTest, WithoutADescriptionNothingIsSimulated)
{
    ::unsetenv("TARNEL_HWSIM");
    // With no description named in the environment, the bus path falls through to the real file
    // system, where it does not exist.
    EXPECT_EQ(-ENOENT, result(::open("/dev/i2c-3", O_RDWR)));

    // A broken description simulates no bus and breaks nothing else.
    testbench::writeFile(dir.path() + "/broken.json", "{\"buses\": ");
    ::setenv("TARNEL_HWSIM", (dir.path() + "/broken.json").c_str(), 1);
    EXPECT_EQ(-ENOENT, result(::open("/dev/i2c-3", O_RDWR)));
}

TEST_F(HwsimTest, I2cToolsWorkThroughThePreload)
{
    const char* i2cget = "/usr/sbin/i2cget";
    if (::access(i2cget, X_OK) != 0)
    {
        GTEST_SKIP() << "i2c-tools not installed";
    }
    // The child processes get the environment that names the description and the log, with the
    // preload library set.
    auto env = hw.env();
    testbench::Process get({i2cget, "-y", "3", "0x58", "0x88", "w"}, env);
    ASSERT_TRUE(get.wait(std::chrono::seconds(20)));
    EXPECT_THAT(get.output(), HasSubstr("0x1234"));

    testbench::Process set(
        {"/usr/sbin/i2cset", "-y", "3", "0x58", "0x10", "0x42"}, env);
    ASSERT_TRUE(set.wait(std::chrono::seconds(20)));
    bool wrote = false;
    // Matching on the pid singles out i2cset's own write among the log lines of every process that
    // used the description.
    for (const auto& t : hw.transactions("smbus_byte_data"))
    {
        wrote = wrote || (t.pid == set.pid() && t.dir == 'w' &&
                          t.written == Bytes{0x10, 0x42} && t.ok());
    }
    EXPECT_TRUE(wrote) << testbench::readFile(hw.logPath());

    // A process without a description runs untouched under the preload.
    testbench::Process plain(
        {"/bin/sh", "-c", "echo fine > /dev/null; cat /dev/null"},
        {{"LD_PRELOAD", hwsim::preload()}, {"TARNEL_HWSIM", ""}});
    const auto status = plain.wait(std::chrono::seconds(20));
    ASSERT_TRUE(status);
    EXPECT_EQ(0, *status);
}

} // namespace
