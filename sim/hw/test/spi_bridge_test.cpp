// The I2C-to-SPI bridge and the SPI NOR flash behind it, through the real
// system calls (plain writes and reads on /dev/i2c-N) under LD_PRELOAD.
#include "hwsim/control.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <string>
#include <sys/ioctl.h>
#include <testbench/testbench.hpp>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

constexpr int kBus = 6;
constexpr std::uint16_t kBridge = 0x40;

class SpiBridgeTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
        ::unsetenv("TARNEL_HWSIM");
    }

    // The description of this test (a path of its own, so the device is
    // fresh in this process), with the bridge's and the flash's keys merged
    // in, and the bridge bound; fails with the reason (the case stops
    // there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult
        start(const nlohmann::json& bridge = nlohmann::json::object(),
              const nlohmann::json& flash = nlohmann::json::object())
    {
        nlohmann::json device = {{"addr", kBridge},
                                 {"kind", "spi_bridge"},
                                 {"flash", {{"file", flashFile}}}};
        device.update(bridge);
        device["flash"].update(flash);
        hw.addDevice(kBus, device);
        hw.writeDescription();
        ::setenv("TARNEL_HWSIM", hw.descriptionPath().c_str(), 1);
        const std::string node = "/dev/i2c-" + std::to_string(kBus);
        fd = ::open(node.c_str(), O_RDWR);
        if (fd < 0)
        {
            return ::testing::AssertionFailure()
                   << "cannot open " << node << ": " << std::strerror(errno);
        }
        if (ioctl(fd, I2C_SLAVE_FORCE, kBridge) != 0)
        {
            return ::testing::AssertionFailure()
                   << "cannot bind the bridge: " << std::strerror(errno);
        }
        return ::testing::AssertionSuccess();
    }

    int send(const Bytes& bytes)
    {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        return written < 0 ? -errno : static_cast<int>(written);
    }
    Bytes receive(std::size_t count)
    {
        Bytes in(count);
        EXPECT_EQ(static_cast<ssize_t>(count), ::read(fd, in.data(), count));
        return in;
    }
    // One SPI transfer (C2, the bytes, the terminator) and what came back.
    Bytes spi(Bytes bytes)
    {
        const std::size_t count = bytes.size();
        bytes.insert(bytes.begin(), 0xC2);
        bytes.push_back(0x00);
        EXPECT_EQ(static_cast<int>(bytes.size()), send(bytes));
        EXPECT_EQ(1, send({0xC3}));
        return receive(count);
    }
    // The number of status reads (C4) until the bridge is not busy.
    int bridgeBusyPolls()
    {
        for (int polls = 0; polls < 100; ++polls)
        {
            send({0xC4});
            if ((receive(2)[0] & 1) == 0)
            {
                return polls;
            }
        }
        return -1;
    }
    std::uint8_t flashStatus()
    {
        return spi({0x05, 0, 0, 0})[1];
    }
    // Polls the flash's status until its write is done (false if never).
    bool writeDone()
    {
        for (int polls = 0; polls < 100; ++polls)
        {
            if ((flashStatus() & 1) == 0)
            {
                return true;
            }
        }
        return false;
    }
    Bytes flashFile256(std::size_t offset)
    {
        const std::string content = testbench::readFile(flashFile);
        return Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                     content.begin() + static_cast<std::ptrdiff_t>(offset) +
                         256);
    }

    testbench::TempDir dir{"spibridge"};
    hwsim::Control hw{dir.path()};
    std::string flashFile = dir.path() + "/flash.bin";
    int fd = -1;
};

TEST_F(SpiBridgeTest, IdentifiesItselfAndItsFlash)
{
    ASSERT_TRUE(start({{"id", {0x11, 0x22, 0x33, 0x44, 0x55}}},
                      {{"jedecId", {0xC2, 0x20, 0x17}}}));
    EXPECT_EQ(1, send({0xC5}));
    EXPECT_EQ((Bytes{0x11, 0x22, 0x33, 0x44, 0x55}), receive(5));

    EXPECT_EQ(2, send({0xC1, 0xF0}));
    EXPECT_EQ((Bytes{0xFF, 0xC2, 0x20, 0x17}), spi({0x9F, 0, 0, 0}));
}

TEST_F(SpiBridgeTest, NothingReachesTheFlashBeforeTheSpiIsConfigured)
{
    ASSERT_TRUE(start());
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF}), spi({0x9F, 0, 0, 0}));
    spi({0x06});
    spi({0x20, 0, 0, 0});

    EXPECT_EQ(2, send({0xC1, 0xF0}));
    EXPECT_EQ(0, flashStatus()); // neither enabled nor erasing

    // A reboot unconfigures it again.
    EXPECT_EQ(2, send({0xC1, 0xEF}));
    EXPECT_EQ(0xFF, flashStatus());
}

TEST_F(SpiBridgeTest, EraseProgramAndReadBack)
{
    ASSERT_TRUE(start({{"busyPolls", 2}}, {{"busyPolls", 3}}));
    EXPECT_EQ(2, send({0xC1, 0xF0}));

    spi({0x06});
    EXPECT_EQ(2, bridgeBusyPolls());
    EXPECT_EQ(0x02, flashStatus()); // write enabled
    spi({0x20, 0x00, 0x10, 0x00});
    // Three status reads show the erase in progress, then it is done and
    // write enable is gone.
    EXPECT_EQ(0x01, flashStatus());
    EXPECT_EQ(0x01, flashStatus());
    EXPECT_EQ(0x01, flashStatus());
    EXPECT_EQ(0x00, flashStatus());

    Bytes page(256);
    for (std::size_t i = 0; i < page.size(); ++i)
    {
        page[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    Bytes program{0x02, 0x00, 0x12, 0x00};
    program.insert(program.end(), page.begin(), page.end());
    spi({0x06});
    spi(program);
    EXPECT_TRUE(writeDone());

    Bytes read{0x03, 0x00, 0x12, 0x00};
    read.resize(4 + 256, 0);
    const Bytes back = spi(read);
    EXPECT_EQ(page, Bytes(back.begin() + 4, back.end()));
    // Written through to the file; the rest of the sector is erased.
    EXPECT_EQ(page, flashFile256(0x1200));
    EXPECT_EQ(Bytes(256, 0xFF), flashFile256(0x1100));
}

TEST_F(SpiBridgeTest, FlashFollowsNorRules)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(2, send({0xC1, 0xF0}));
    // Without write enable neither erase nor program does anything.
    spi({0x02, 0x00, 0x00, 0x00, 0x12});
    EXPECT_EQ(0xFF, flashFile256(0)[0]);

    // Programming clears bits only; the address wraps inside the page.
    spi({0x06});
    spi({0x02, 0x00, 0x00, 0xFF, 0x0F, 0xAB});
    EXPECT_TRUE(writeDone());
    spi({0x06});
    spi({0x02, 0x00, 0x00, 0xFF, 0xF1});
    EXPECT_TRUE(writeDone());
    const Bytes page = flashFile256(0);
    EXPECT_EQ(0x01, page[0xFF]);
    EXPECT_EQ(0xAB, page[0x00]);
    EXPECT_EQ(0xFF, page[0x01]);
}

TEST_F(SpiBridgeTest, AnInjectedErrorKeepsOnePageAsItWas)
{
    ASSERT_TRUE(start(nlohmann::json::object(), {{"failProgramAt", 0x1234}}));
    EXPECT_EQ(2, send({0xC1, 0xF0}));
    Bytes program{0x02, 0x00, 0x12, 0x00, 0x11, 0x22};
    program.insert(program.begin(), 0xC2);
    program.push_back(0x00);
    spi({0x06});
    EXPECT_EQ(-EIO, send(program));
    EXPECT_EQ(Bytes(256, 0xFF), flashFile256(0x1200));
    // The pages beside it take their data.
    program[3] = 0x13;
    EXPECT_EQ(static_cast<int>(program.size()), send(program));
    EXPECT_TRUE(writeDone());
    EXPECT_EQ(0x11, flashFile256(0x1300)[0]);
}

TEST_F(SpiBridgeTest, StuckBridgeAndFlashStayBusy)
{
    ASSERT_TRUE(start({{"stuckBusy", true}}, {{"stuckBusy", true}}));
    EXPECT_EQ(-1, bridgeBusyPolls());
    EXPECT_EQ(2, send({0xC1, 0xF0}));
    spi({0x06});
    EXPECT_EQ(0x01, flashStatus()); // busy: write enable was not taken
}

TEST_F(SpiBridgeTest, RefusesUnknownCommandsAndShortMessages)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(-EIO, send({0xC7}));
    EXPECT_EQ(-EIO, send({0xC1, 0x00}));
    EXPECT_EQ(-EIO, send({0xC1}));
    EXPECT_EQ(-EIO, send({0xC2, 0x06})); // no terminator
}

} // namespace
