// spicfgload as a process against the simulated I2C-to-SPI bridge and the
// SPI NOR flash behind it; the flash's content is read from its file. The
// simulated flash holds 16 KiB and its identification claims 4 MiB (EF 40
// 16); some tests change either.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hwsim/control.hpp>
#include <testbench/testbench.hpp>

namespace
{

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kBus = 5;
constexpr std::uint16_t kBridge = 0x40;
constexpr std::size_t kFlashSize = 16384;

class SpiCfgLoad : public ::testing::Test
{
protected:
    SpiCfgLoad()
    {
        // The flash starts all zero: what the load erases turns FF.
        testbench::writeFile(flashFile, std::string(kFlashSize, '\0'));
        hw.addDevice(kBus, {{"addr", kBridge},
                            {"kind", "spi_bridge"},
                            {"id", {0x11, 0x22, 0x33, 0x44, 0x55}},
                            {"busyPolls", 2},
                            {"flash",
                             {{"size", kFlashSize},
                              {"file", flashFile},
                              {"jedecId", {0xEF, 0x40, 0x16}},
                              {"busyPolls", 3}}}});
    }

    // An image that does not repeat at any power of two, so a flash that
    // wraps round shows it.
    std::string imageOf(std::size_t length)
    {
        std::string image(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
        {
            image[i] = static_cast<char>((i * 7 + i / 251) | 1);
        }
        testbench::writeFile(imagePath, image);
        return image;
    }
    testbench::ToolRun load(std::vector<std::string> args, bool logged = true)
    {
        hw.writeDescription();
        auto env = hw.env();
        if (!logged)
        {
            env.erase("TARNEL_HWSIM_LOG"); // the endless polls stay unlogged
        }
        args.insert(args.begin(),
                    testbench::built("tools/fwupdate/spicfgload/spicfgload"));
        return testbench::runTool(std::move(args), env);
    }
    testbench::ToolRun load()
    {
        return load({"/dev/i2c-5", "0x40", imagePath});
    }
    // The plain writes to the bridge that begin with `prefix`.
    std::vector<Bytes> writes(const Bytes& prefix) const
    {
        std::vector<Bytes> found;
        for (const auto& t : hw.transactions("write"))
        {
            if (t.written.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), t.written.begin()))
            {
                found.push_back(t.written);
            }
        }
        return found;
    }
    std::string flash() const
    {
        return testbench::readFile(flashFile);
    }

    testbench::TempDir dir{"spicfgload"};
    hwsim::Control hw{dir.path()};
    std::string flashFile = dir.path() + "/flash.bin";
    std::string imagePath = dir.path() + "/image.bin";
};

TEST_F(SpiCfgLoad, ImageWithAPartialLastPage)
{
    const std::string image = imageOf(5000);
    auto run = load();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("\r\n lSize =5000 \n"));
    EXPECT_THAT(run.out, HasSubstr(" Get Sector Size = 2 \n\r"));
    EXPECT_THAT(run.out, HasSubstr(" Flag = 136\n\r"));
    EXPECT_THAT(
        run.out,
        HasSubstr("total flash_page = 19,update flash_page=19,flag=136\n"
                  "flag != 0 ,update last flash_page=20,flag=136\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("update total")));

    // Two sectors erased, 20 pages programmed; the partial page's last 120
    // bytes are 0, the rest of the second sector stays erased and the third
    // sector untouched.
    const std::string content = flash();
    ASSERT_EQ(content.size(), kFlashSize);
    EXPECT_EQ(content.substr(0, 5000), image);
    EXPECT_EQ(content.substr(5000, 120), std::string(120, '\0'));
    EXPECT_EQ(content.substr(5120, 8192 - 5120), std::string(3072, '\xFF'));
    EXPECT_EQ(content.substr(8192), std::string(8192, '\0'));

    const auto erases = writes({0xC2, 0x20});
    ASSERT_EQ(erases.size(), 2U);
    EXPECT_EQ(erases[0], (Bytes{0xC2, 0x20, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(erases[1], (Bytes{0xC2, 0x20, 0x00, 0x10, 0x00, 0x00}));
    const auto pages = writes({0xC2, 0x02});
    ASSERT_EQ(pages.size(), 20U);
    EXPECT_EQ(pages[18].size(), 262U);
    EXPECT_EQ(Bytes(pages[18].begin(), pages[18].begin() + 5),
              (Bytes{0xC2, 0x02, 0x00, 0x12, 0x00}));
    EXPECT_EQ(pages[19][5 + 135], static_cast<std::uint8_t>(image[4999]));
    EXPECT_EQ(pages[19][5 + 136], 0);
    EXPECT_EQ(pages[19].back(), 0);

    // Every page is read back and compared with the image.
    const auto reads = writes({0xC2, 0x03});
    ASSERT_EQ(reads.size(), 20U);
    EXPECT_EQ(reads[0].size(), 262U);
    EXPECT_EQ(Bytes(reads[0].begin(), reads[0].begin() + 5),
              (Bytes{0xC2, 0x03, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(reads[19].begin(), reads[19].begin() + 5),
              (Bytes{0xC2, 0x03, 0x00, 0x13, 0x00}));
    EXPECT_THAT(run.out, HasSubstr(" SPI flash verified, 5000 bytes \n"));
}

TEST_F(SpiCfgLoad, WholeSectorImageIdentifiesAndReboots)
{
    const std::string image = imageOf(4096);
    auto run = load();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr(" Get Sector Size = 1 \n\r"));
    EXPECT_THAT(run.out, HasSubstr(" Flag = 0\n\r"));
    EXPECT_THAT(run.out,
                HasSubstr("total flash_page = 16,update flash_page=16,flag=0\n"
                          "update total flash_page=16,flag=0\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("flag != 0")));
    EXPECT_THAT(run.out, HasSubstr(" ** Read I2C Slave Device ID **\n"
                                   "ID0 =11    \nID1 =22    \n"
                                   "ID2 =33    \nID3 =44    \n"));
    EXPECT_THAT(run.out, HasSubstr(" ** Read Flash ID **\n"
                                   " DUMMY  Byte =ff    \n"
                                   " M7-M0  Byte =ef    \n"
                                   " ID15-8 Byte =40    \n"
                                   " ID7-0  Byte =16    \n"));
    EXPECT_EQ(flash().substr(0, 4096), image);
    EXPECT_EQ(writes({0xC2, 0x02}).size(), 16U);

    const auto all = hw.transactions("write");
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().written, (Bytes{0xC1, 0xF0}));
    EXPECT_EQ(all.back().written, (Bytes{0xC1, 0xEF}));
}

TEST_F(SpiCfgLoad, RefusesCommandLinesAndImagesBeforeTheDevice)
{
    testbench::writeFile(dir.path() + "/empty.bin", "");
    imageOf(300);
    const std::string big = dir.path() + "/big.bin";
    testbench::writeFile(big, std::string((1U << 24) + 1, '\x5A'));
    const std::string fifo = dir.path() + "/fifo";
    testbench::makeNotAFile(fifo, testbench::NotAFile::fifo);
    const std::string zero = dir.path() + "/zero";
    testbench::makeNotAFile(zero, testbench::NotAFile::zeroDevice);
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "usage: spicfgload"},
        {{"/dev/i2c-5", "0x40"}, "usage: spicfgload"},
        {{"/dev/i2c-5", "0x4g", imagePath}, " invalid slave address 0x4g"},
        {{"/dev/i2c-5", "", imagePath}, " invalid slave address"},
        {{"/dev/i2c-5", "-1", imagePath}, " invalid slave address -1"},
        {{"/dev/i2c-5", "0x40", dir.path() + "/missing.bin"},
         " open image file"},
        // A path from outside is printed with its control characters
        // escaped.
        {{"/dev/i2c-5", "0x40", dir.path() + "/missing\n.bin"},
         "/missing\\n.bin failed \n"},
        {{"/dev/i2c-5", "\x1b[2J", imagePath},
         " invalid slave address \\x1b[2J \n"},
        {{"/dev/i2c-5", "0x40", dir.path()},
         " read image file " + dir.path() +
             " failed: a directory, not a regular file"},
        {{"/dev/i2c-5", "0x40", dir.path() + "/empty.bin"},
         "is empty, nothing to load"},
        {{"/dev/i2c-5", "0x40", big}, "larger than the flash's 16 MiB"},
        // Endless, or without a writer: refused before a byte is read.
        {{"/dev/i2c-5", "0x40", zero},
         "failed: a character device, not a regular file"},
        {{"/dev/i2c-5", "0x40", fifo}, "failed: a FIFO, not a regular file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.args));
        auto run = load(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.out, HasSubstr(c.message));
        EXPECT_THAT(run.out, Not(HasSubstr("Open I2C Device")));
    }
    EXPECT_TRUE(hw.transactions().empty());
    EXPECT_EQ(flash(), std::string(kFlashSize, '\0'));
}

TEST_F(SpiCfgLoad, StopsWhenTheDeviceFailsOrNeverGetsReady)
{
    imageOf(600);
    struct Case
    {
        std::string name;
        std::vector<std::string> args;
        nlohmann::json patch;
        std::string message;
    } cases[] = {
        {"no device file",
         {dir.path() + "/i2c-none", "0x40", imagePath},
         nlohmann::json::object(),
         " open fd_device failed \n"},
        // Its low 8 bits: 0x80 is not a 7-bit address.
        {"slave address refused",
         {"/dev/i2c-5", "0x180", imagePath},
         nlohmann::json::object(),
         " oictl: set slave address failed \n"},
        {"bridge always busy",
         {"/dev/i2c-5", "0x40", imagePath},
         {{"stuckBusy", true}},
         " I2C bridge still busy after 1000 polls\n"},
        // Busy from the start, the flash does not identify itself (no
        // capacity) and takes no erase.
        {"flash always busy",
         {"/dev/i2c-5", "0x40", imagePath},
         {{"stuckBusy", false}, {"flash", {{"stuckBusy", true}}}},
         " SPI flash still writing after 10000 status reads\n"},
        {"flash write never ends",
         {"/dev/i2c-5", "0x40", imagePath},
         {{"flash", {{"stuckBusy", false}, {"busyPolls", 20000}}}},
         " SPI flash still writing after 10000 status reads\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        hw.description()["buses"][std::to_string(kBus)][0].merge_patch(c.patch);
        auto run = load(c.args, false);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_THAT(run.out, HasSubstr(c.message));
        EXPECT_THAT(run.out, Not(HasSubstr("Reboot")));
        EXPECT_THAT(run.out, Not(HasSubstr("flash_page")));
    }
    // Nothing was programmed; only the first sector was erased (the
    // slow flash took the erase, then did not end it in time).
    EXPECT_EQ(flash().substr(0, 4096), std::string(4096, '\xFF'));
    EXPECT_EQ(flash().substr(4096), std::string(kFlashSize - 4096, '\0'));
}

TEST_F(SpiCfgLoad, APageTheFlashDidNotTakeFailsTheLoad)
{
    // The page program at 1100h fails (EIO); the page stays erased.
    hw.description()["buses"][std::to_string(kBus)][0]["flash"]
                    ["failProgramAt"] = 0x1100;
    const std::string image = imageOf(5000);
    auto run = load();
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_THAT(run.out, HasSubstr(" SPI flash verify failed at page 17 "
                                   "(0x001100): the flash does not hold the "
                                   "image \n SPI flash load stopped\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("Reboot")));
    const std::string content = flash();
    EXPECT_EQ(content.substr(0, 0x1100), image.substr(0, 0x1100));
    EXPECT_EQ(content.substr(0x1100, 256), std::string(256, '\xFF'));
    EXPECT_EQ(content.substr(0x1200, 5000 - 0x1200), image.substr(0x1200));
    // Reading back stopped at the page that differs.
    EXPECT_EQ(writes({0xC2, 0x03}).size(), 18U);
}

TEST_F(SpiCfgLoad, TheImageAgainstTheFlashsCapacity)
{
    struct Case
    {
        std::string name;
        nlohmann::json flash; // the flash's keys
        std::size_t length;
        int status;
        std::string message;
        bool erased;
    } cases[] = {
        // Identifications whose last byte is no capacity: loaded, and the
        // read back finds the image whole.
        {"capacity not known (BF 25 8E)",
         {{"size", kFlashSize}, {"jedecId", {0xBF, 0x25, 0x8E}}},
         5000,
         0,
         " SPI flash capacity unknown (JEDEC ID bf 25 8e), the read back "
         "checks the image \n",
         true},
        {"capacity not known (1F 45 01)",
         {{"size", kFlashSize}, {"jedecId", {0x1F, 0x45, 0x01}}},
         kFlashSize,
         0,
         " SPI flash verified, 16384 bytes \n",
         true},
        // ... but an image larger than such a flash wraps round onto its
        // first sector, which the read back shows.
        {"capacity not known, flash smaller than the image",
         {{"size", kFlashSize}, {"jedecId", {0xEF, 0x40, 0x00}}},
         kFlashSize + 4096,
         2,
         " SPI flash verify failed at page 0 (0x000000): the flash does not "
         "hold the image \n",
         true},
        // A flash holding less than its identification claims: the same.
        {"flash smaller than it claims",
         {{"size", 65536}, {"jedecId", {0xEF, 0x40, 0x16}}},
         65536 + 4096,
         2,
         " SPI flash verify failed at page 0 (0x000000): the flash does not "
         "hold the image \n",
         true},
        // Its identification says 1 MiB (EF 40 14): refused up front, where
        // it used to wrap round and hold the two halves ANDed.
        {"capacity of the identification",
         {{"size", 1U << 20}, {"jedecId", {0xEF, 0x40, 0x14}}},
         2U << 20,
         1,
         " image of 2097152 bytes is larger than the flash's 1048576 bytes "
         "(JEDEC ID ef 40 14), nothing erased \n",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        hw.description()["buses"][std::to_string(kBus)][0]["flash"].update(
            c.flash);
        hw.clearLog();
        const std::string image = imageOf(c.length);
        const std::string before = flash();
        auto run = load({"/dev/i2c-5", "0x40", imagePath}, false);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_THAT(run.out, HasSubstr(c.message));
        if (c.status == 0)
        {
            EXPECT_THAT(run.out, HasSubstr("Reboot ... \n\r"));
            EXPECT_EQ(flash().substr(0, c.length), image);
        }
        else
        {
            EXPECT_THAT(run.out, Not(HasSubstr("Reboot")));
        }
        if (!c.erased)
        {
            // (The simulator may have grown the file to the flash's size.)
            EXPECT_EQ(flash().substr(0, before.size()), before);
        }
    }
}

} // namespace
