// vrflash as a process against the simulated voltage regulator controller
// ("xdpe152xx" in sim/hw): whole runs, the repeat of a failed section, and
// the files and arguments it refuses before touching the controller.
#include "vr_image.hpp"

#include <algorithm>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hwsim/control.hpp>
#include <map>
#include <optional>
#include <testbench/testbench.hpp>

namespace
{

using ::testing::HasSubstr;
using ::testing::Not;
using vrflash_test::VrImage;

constexpr int kBus = 9;
constexpr std::uint16_t kAddress = 0x60;
constexpr std::uint8_t kXv = 0x5A;

// Firmware commands (MFR_FW_COMMAND values).
constexpr std::uint8_t kReload = 0x0E;
constexpr std::uint8_t kStore = 0x11;
constexpr std::uint8_t kInvalidate = 0x12;
constexpr std::uint8_t kGetCrc = 0x2D;

// A value as the tool prints it ("%#x").
std::string printed(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%#x", value);
    return text;
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from,
                     const std::string& to)
{
    const auto at = text.find(from);
    return at == std::string::npos ? "(not found: " + from + ")"
                                   : text.replace(at, from.size(), to);
}

class VrFlash : public ::testing::Test
{
protected:
    // The controller, with its keys besides address, kind, XV code and
    // the file its OTP is kept in.
    void addController(const nlohmann::json& keys = nlohmann::json::object())
    {
        nlohmann::json device{{"addr", kAddress},
                              {"kind", "xdpe152xx"},
                              {"xv", kXv},
                              {"file", otpPath}};
        device.update(keys);
        hw.addDevice(kBus, device);
        hw.writeDescription();
    }

    // What the controller's OTP holds after the run: the latest valid
    // store of each section, by code.
    std::map<std::uint8_t, std::vector<std::uint8_t>> otp() const
    {
        std::map<std::uint8_t, std::vector<std::uint8_t>> held;
        if (!std::filesystem::exists(otpPath))
        {
            return held;
        }
        const auto saved = nlohmann::json::parse(testbench::readFile(otpPath));
        for (const auto& section : saved.at("sections"))
        {
            const auto code = section.at("code").get<std::uint8_t>();
            if (section.at("valid").get<bool>())
            {
                held[code] =
                    section.at("bytes").get<std::vector<std::uint8_t>>();
            }
            else
            {
                held.erase(code);
            }
        }
        return held;
    }
    // The sections of `image` as the controller should hold them.
    static std::map<std::uint8_t, std::vector<std::uint8_t>>
        stored(const VrImage& image)
    {
        std::map<std::uint8_t, std::vector<std::uint8_t>> out;
        for (const auto& section : vrflash_test::sectionTexts())
        {
            if (auto bytes = image.bytes(section.code); !bytes.empty())
            {
                out[section.code] = std::move(bytes);
            }
        }
        return out;
    }

    testbench::ToolRun run(std::vector<std::string> args)
    {
        args.insert(args.begin(),
                    testbench::built("tools/fwupdate/vrflash/vrflash"));
        return testbench::runTool(std::move(args), hw.env());
    }
    testbench::ToolRun flash(const std::string& text)
    {
        testbench::writeFile(configPath, text);
        return run({std::to_string(kBus), "60", configPath});
    }

    // The requests to the controller that went through.
    std::vector<hwsim::Transaction> done(std::uint8_t command) const
    {
        std::vector<hwsim::Transaction> out;
        for (const auto& t : hw.transactions())
        {
            if (t.ok() && t.dir == 'w' && t.cmd == command)
            {
                out.push_back(t);
            }
        }
        return out;
    }
    // The firmware commands run, in order.
    std::vector<std::uint8_t> fwCommands() const
    {
        std::vector<std::uint8_t> out;
        for (const auto& t : done(0xFE))
        {
            out.push_back(t.written.at(1));
        }
        return out;
    }
    std::size_t count(std::uint8_t fwCommand) const
    {
        const auto all = fwCommands();
        return static_cast<std::size_t>(
            std::count(all.begin(), all.end(), fwCommand));
    }
    // The section codes invalidated, in order.
    std::vector<std::uint8_t> invalidated() const
    {
        std::vector<std::uint8_t> codes;
        std::uint8_t argument = 0;
        for (const auto& t : hw.transactions())
        {
            if (t.ok() && t.dir == 'w' && t.cmd == 0xFD)
            {
                argument = t.written.at(2);
            }
            if (t.ok() && t.dir == 'w' && t.cmd == 0xFE &&
                t.written.at(1) == kInvalidate)
            {
                codes.push_back(argument);
            }
        }
        return codes;
    }

    testbench::TempRoot root;
    testbench::TempDir dir{"vrflash"};
    hwsim::Control hw{dir.path()};
    std::string configPath = dir.path() + "/config.txt";
    std::string otpPath = dir.path() + "/otp.json";
};

TEST_F(VrFlash, ProgramsEverySectionAndReloadsTheRegisters)
{
    addController();
    const VrImage image(kXv, {{0x0A, 10}, {0x0B, 8}});
    // The simulated BMC seeds this image as the sample to try.
    EXPECT_EQ(image.text(),
              testbench::readFile(testbench::sourceDir() +
                                  "/tools/fwupdate/vrflash/sample/"
                                  "xdpe152xx_sample.txt"));
    const auto result = flash(image.text());
    ASSERT_EQ(result.status, 0) << result.out;
    const auto& out = result.out;
    // The checksum label crosses the 39th column: read by whole lines.
    EXPECT_THAT(out, HasSubstr("[pelio] TotalChecksum = " +
                               printed(image.checksum()) + "\n"));
    EXPECT_THAT(out, HasSubstr("[pelio] XVCode = 0x5a\n"));
    EXPECT_THAT(out, HasSubstr("[pelio] Page 0: Cmd[0] = 165\n"));
    EXPECT_THAT(out, HasSubstr("[pelio] Page 0: Cmd[1] = 165\n"));
    EXPECT_THAT(out, HasSubstr("Partial SVID: Size = 0\n"));
    EXPECT_THAT(out, HasSubstr("[pelio] partial_size: 18B\n"
                               "[pelio] total_size: 1282B\n"
                               "[pelio] The partition 0 free space: 8KB\n"
                               "header_code:0x4, section_size:604\n"));
    EXPECT_THAT(out, HasSubstr("writebuf[0]=0x5c, writebuf[1]=0x2\n"));
    EXPECT_THAT(out, HasSubstr("header_code:0x11, section_size:0\n"
                               "[pelio] All sections uploaded "
                               "successfully.\n"));
    EXPECT_THAT(out, HasSubstr("[pelio] IFX VR upgrade successfully.\n"));
    EXPECT_THAT(out, Not(HasSubstr("failed")));

    // Each section in table order, once; words one block each: 604 bytes
    // are 151 words, 56 are 14, the 10-byte partial section 3.
    EXPECT_EQ(invalidated(),
              (std::vector<std::uint8_t>{0x04, 0x07, 0x09, 0x0D, 0x0E, 0x0F,
                                         0x0A, 0x0B}));
    EXPECT_EQ(done(0xDE).size(), 151u + 63 + 63 + 14 + 14 + 11 + 3 + 2);
    EXPECT_EQ(count(kStore), 8u);
    EXPECT_EQ(count(kGetCrc), 9u); // each section, then the whole
    EXPECT_EQ(fwCommands().back(), kReload);
    EXPECT_EQ(otp(), stored(image));
    for (const auto& t : hw.transactions())
    {
        if (t.op.starts_with("smbus") || t.op == "rdwr")
        {
            EXPECT_TRUE(t.force);
            EXPECT_FALSE(t.pec);
        }
    }
}

TEST_F(VrFlash, WithoutPartialSectionsPartitionOneGivesRoom)
{
    addController({{"partitions", {1000, 2000, 0}}});
    const VrImage image(kXv);
    const auto result = flash(image.text());
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(result.out,
                HasSubstr("[pelio] partial_size: 0B\n"
                          "[pelio] total_size: 1264B\n"
                          "[pelio] The partition 0 free space: 0KB\n"
                          "[pelio] The partition 0 space is not enough!\n"
                          "[pelio] The partition 1 free space: 1KB\n"
                          "header_code:0x4"));
    EXPECT_THAT(result.out, Not(HasSubstr("0 and 1")));
    EXPECT_EQ(count(kStore), 6u);
    EXPECT_THAT(result.out, HasSubstr("header_code:0xa, section_size:0\n"
                                      "header_code:0xb, section_size:0\n"
                                      "header_code:0x11, section_size:0\n"));
}

TEST_F(VrFlash, WithoutRoomNothingIsProgrammed)
{
    addController({{"partitions", {1263, 1000, 0}}});
    const auto result = flash(VrImage(kXv).text());
    EXPECT_EQ(result.status, 255);
    EXPECT_THAT(result.out,
                HasSubstr("[pelio] The partition 0 space is not enough!\n"
                          "[pelio] The partition 1 free space: 0KB\n"
                          "[pelio] The partition 0 and 1 space are not "
                          "enough!\n"
                          "[pelio] The partition 2 free space: 0KB\n"
                          "[pelio] All the partitions space are not "
                          "enough!\n"));
    EXPECT_EQ(count(kInvalidate), 0u);
    EXPECT_EQ(done(0xDE).size(), 0u);
}

TEST_F(VrFlash, AFailedStoreIsRepeatedOnce)
{
    addController({{"failStore", {{"0x0f", 1}}}});
    const auto result = flash(VrImage(kXv).text());
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(result.out, HasSubstr("[pelio] Error checking: 0x1\n"
                                      "[pelio] Invalidate hc:0xf section "
                                      "successfully.\n"));
    EXPECT_EQ(invalidated(), (std::vector<std::uint8_t>{0x04, 0x07, 0x09, 0x0D,
                                                        0x0E, 0x0F, 0x0F}));
}

// One repeat for the whole run: once it is used, the next failure ends the
// programming; the sections after it are not stored, their checksums still
// read, and the first section not stored is named.
struct SpentRepeat
{
    const char* name;
    nlohmann::json failStore;
    std::vector<std::uint8_t> invalidated;
    const char* named;
};

class VrFlashRepeat :
    public VrFlash,
    public ::testing::WithParamInterface<SpentRepeat>
{};

TEST_P(VrFlashRepeat, EndsTheRun)
{
    const auto& c = GetParam();
    addController({{"failStore", c.failStore}});
    const auto result = flash(VrImage(kXv, {{0x0A, 12}}).text());
    EXPECT_EQ(result.status, 255) << result.out;
    EXPECT_EQ(invalidated(), c.invalidated);
    EXPECT_THAT(result.out,
                HasSubstr(std::string("[pelio] Section ") + c.named +
                          " uploaded failed, so exit...\n"));
    EXPECT_THAT(result.out, HasSubstr("[pelio] section:0xa checksum = "
                                      "0\n"));
    EXPECT_EQ(count(kGetCrc), 7u); // the sections', not the whole
    EXPECT_EQ(count(kReload), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, VrFlashRepeat,
    ::testing::Values(SpentRepeat{"TwiceInOneSection",
                                  {{"0x0d", 2}},
                                  {0x04, 0x07, 0x09, 0x0D, 0x0D},
                                  "0xd"},
                      SpentRepeat{"OnceInTwoSections",
                                  {{"0x0d", 1}, {"0x0e", 1}},
                                  {0x04, 0x07, 0x09, 0x0D, 0x0D, 0x0E},
                                  "0xe"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed transfer or status read fails the attempt: with both attempts
// failed the run ends with the section named, instead of counting it as
// stored.
struct FailedStep
{
    const char* name;
    std::uint8_t command;
    const char* message;
    bool onStderr = false; // the message goes to standard error
};

class VrFlashStep :
    public VrFlash,
    public ::testing::WithParamInterface<FailedStep>
{};

TEST_P(VrFlashStep, FailsTheAttempt)
{
    const auto& c = GetParam();
    addController({{"refuse", {{std::to_string(c.command), 2}}}});
    const auto result = flash(VrImage(kXv).text());
    EXPECT_EQ(result.status, 255) << result.out;
    EXPECT_THAT(c.onStderr ? result.err : result.out, HasSubstr(c.message));
    EXPECT_THAT(result.out,
                HasSubstr("[pelio] Section 0x4 uploaded failed, so exit...\n"));
    EXPECT_EQ(invalidated(), (std::vector<std::uint8_t>{0x04, 0x04}));
    EXPECT_EQ(count(kReload), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VrFlashStep,
    ::testing::Values(
        FailedStep{"StatusRead", 0x7E,
                   "[pelio] smbus_read_block_data STATUS_CML failed!\n"},
        FailedStep{"ScratchpadWord", 0xDE,
                   "[pelio] MFR_REG_WRITE write data to scratchpad "
                   "failed!\n"},
        FailedStep{"RegisterPointer", 0xCE,
                   "[pelio] Write scratchpad address to register pointer "
                   "failed!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// PAGE and CLEAR_FAULTS before a store are reported only: the section was
// invalidated already, and the store that follows puts it back. Refused in
// both attempts (each refusal is used once), they must not leave the
// Config section invalidated with nothing in its place.
class VrFlashStorePreparation :
    public VrFlash,
    public ::testing::WithParamInterface<FailedStep>
{};

TEST_P(VrFlashStorePreparation, IsReportedAndTheSectionStored)
{
    const auto& c = GetParam();
    addController({{"refuse", {{std::to_string(c.command), 2}}}});
    const VrImage image(kXv);
    const auto result = flash(image.text());
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(c.onStderr ? result.err : result.out, HasSubstr(c.message));
    EXPECT_THAT(result.out, HasSubstr("[pelio] Error checking: 0\n"
                                      "[pelio] section:0x4 checksum = "));
    // Every section once, none repeated, all stored.
    EXPECT_EQ(invalidated(),
              (std::vector<std::uint8_t>{0x04, 0x07, 0x09, 0x0D, 0x0E, 0x0F}));
    const auto held = otp();
    ASSERT_EQ(held.count(0x04), 1u) << "Config section lost";
    EXPECT_EQ(held.at(0x04), image.bytes(0x04));
    EXPECT_EQ(held, stored(image));
    EXPECT_EQ(count(kReload), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VrFlashStorePreparation,
    ::testing::Values(
        FailedStep{"Page", 0x00, "[pelio] CMD_PAGE change failed!\n"},
        FailedStep{"ClearFaults", 0x03, "clear fault on page failed\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VrFlash, ARepeatedTransferSucceeds)
{
    addController({{"refuse", {{"0xde", 1}}}});
    const auto result = flash(VrImage(kXv).text());
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(invalidated(), (std::vector<std::uint8_t>{0x04, 0x04, 0x07, 0x09,
                                                        0x0D, 0x0E, 0x0F}));
}

// The registers are reloaded from OTP in every case; a checksum that
// differs from the file's still ends the run with 255.
TEST_F(VrFlash, AChecksumMismatchFailsAfterTheReload)
{
    addController();
    const VrImage image(kXv, {{0x11, 16}});
    const auto result = flash(image.text(image.checksum() ^ 1));
    EXPECT_EQ(result.status, 255) << result.out;
    EXPECT_THAT(result.out,
                HasSubstr("[pelio] All sections uploaded successfully.\n"
                          "[pelio] total_checksum=" +
                          printed(image.checksum()) +
                          ", TotalChecksum=" + printed(image.checksum() ^ 1) +
                          "\n[pelio] total checksum failed!\n"));
    EXPECT_THAT(result.out, Not(HasSubstr("upgrade successfully")));
    EXPECT_EQ(count(kStore), 7u);
    EXPECT_EQ(count(kReload), 1u);
    EXPECT_EQ(fwCommands().back(), kReload);
    EXPECT_EQ(otp(), stored(image));
}

// The checksum is the hexadecimal digits right behind its label, whatever
// follows them; a label without any is a file without a checksum.
struct ChecksumText
{
    const char* name;
    // The text behind the label, from the controller's checksum.
    std::string (*text)(std::uint32_t checksum);
    bool compared; // false: no checksum in the file
    int status;
};

class VrFlashChecksumText :
    public VrFlash,
    public ::testing::WithParamInterface<ChecksumText>
{};

TEST_P(VrFlashChecksumText, IsReadForItsLeadingDigits)
{
    const auto& c = GetParam();
    addController();
    const VrImage image(kXv);
    const auto result = flash(
        replaced(image.text(), "Checksum : " + VrImage::hex(image.checksum()),
                 "Checksum : " + c.text(image.checksum())));
    EXPECT_EQ(result.status, c.status) << result.out;
    if (c.compared)
    {
        EXPECT_THAT(result.out, HasSubstr("[pelio] TotalChecksum = "));
        EXPECT_THAT(result.out, Not(HasSubstr("No Configuration Checksum")));
    }
    else
    {
        EXPECT_THAT(result.out, Not(HasSubstr("[pelio] TotalChecksum")));
        EXPECT_THAT(result.out,
                    HasSubstr("[pelio] No Configuration Checksum in the file, "
                              "nothing to compare.\n"));
    }
    EXPECT_EQ(count(kReload), 1u);
    EXPECT_EQ(otp(), stored(image));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VrFlashChecksumText,
    ::testing::Values(
        ChecksumText{"SuffixAfterTheDigits",
                     [](std::uint32_t sum) { return VrImage::hex(sum) + "h"; },
                     true, 0},
        ChecksumText{"WithoutPrefixAndATextBehind",
                     [](std::uint32_t sum) {
                         return VrImage::hex(sum).substr(2) + ";CRC32";
                     },
                     true, 0},
        ChecksumText{"DigitsThenAnotherNumber",
                     [](std::uint32_t sum) {
                         return VrImage::hex(sum ^ 1) + "-" + VrImage::hex(sum);
                     },
                     true, 255},
        ChecksumText{"PrefixWithoutDigits",
                     [](std::uint32_t) { return std::string("0xZ1"); }, false,
                     0},
        ChecksumText{"NoDigits",
                     [](std::uint32_t) { return std::string("n/a"); }, false,
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

// Files and arguments refused before any request to the controller.
struct Refusal
{
    const char* name;
    // The file's text from the good one.
    std::string (*edit)(std::string text);
    const char* message;
    std::vector<std::string> args = {}; // empty: bus, address and the file
    // Made at the path named last in `args` (in the test's directory).
    std::optional<testbench::NotAFile> notAFile = std::nullopt;
};

std::string unchanged(std::string text)
{
    return text;
}

TEST_F(VrFlash, WordsBeyondASectionsSizeAreNotSent)
{
    addController();
    std::string text = VrImage(kXv, {{0x0A, 10}}).text();
    // One more line after the Config section's 151 words (past the 604-byte
    // buffer), one more word after FW SVID LoopA's 14 and after the 10-byte
    // partial section's 3.
    text = replaced(text, "//XV0 PMBus LoopA",
                    "260 01 02 03 04\r\n//XV0 PMBus LoopA");
    text = replaced(text, "//XV0 FW SVID LoopB",
                    "038 DEADBEEF\r\n//XV0 FW SVID LoopB");
    text = replaced(text, "[End", "00C 0000FFFF\r\n[End");
    const auto result = flash(text);
    // The controller's checksum of what it stored is the file's.
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(result.out, HasSubstr("[pelio] partial_size: 10B\n"));
    EXPECT_EQ(done(0xDE).size(), 151u + 63 + 63 + 14 + 14 + 11 + 3);
    EXPECT_EQ(count(kReload), 1u);
}

// The file is read whole, whatever its size: here a configuration with
// 5 MiB of comment lines after its end.
TEST_F(VrFlash, ALargeFileIsReadWhole)
{
    addController();
    const VrImage image(kXv, {{0x0A, 10}});
    std::string text = image.text();
    const std::string comment = "// " + std::string(1021, '-') + "\r\n";
    for (int i = 0; i < 5 * 1024; ++i)
    {
        text += comment;
    }
    ASSERT_GT(text.size(), 5u * 1024 * 1024);
    const auto result = flash(text);
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(result.out,
                HasSubstr("[pelio] IFX VR upgrade successfully.\n"));
    EXPECT_EQ(otp(), stored(image));
}

TEST_F(VrFlash, WithoutAChecksumInTheFileNothingIsCompared)
{
    addController();
    const VrImage image(kXv);
    const auto result =
        flash(replaced(image.text(), "Configuration Checksum", "Checksum"));
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_THAT(result.out, Not(HasSubstr("[pelio] TotalChecksum")));
    EXPECT_THAT(
        result.out,
        HasSubstr("[pelio] total_checksum=" + printed(image.checksum()) +
                  ", TotalChecksum=0\n[pelio] No Configuration "
                  "Checksum in the file, nothing to compare.\n"));
    EXPECT_THAT(result.out,
                HasSubstr("[pelio] IFX VR upgrade successfully.\n"));
    EXPECT_EQ(count(kStore), 6u);
    EXPECT_EQ(count(kReload), 1u);
}

class VrFlashRefusal :
    public VrFlash,
    public ::testing::WithParamInterface<Refusal>
{};

TEST_P(VrFlashRefusal, TouchesNothing)
{
    const auto& c = GetParam();
    addController();
    testbench::writeFile(configPath, c.edit(VrImage(kXv, {{0x0A, 10}}).text()));
    auto args = c.args;
    if (args.empty())
    {
        args = {std::to_string(kBus), "0x60", configPath};
    }
    else if (args.size() == 3 && args[2] == "FILE")
    {
        args[2] = configPath;
    }
    else if (args.size() == 3 && c.notAFile)
    {
        args[2] = dir.path() + "/" + args[2];
        testbench::makeNotAFile(args[2], *c.notAFile);
    }
    const auto result = run(args);
    EXPECT_EQ(result.status, 255) << result.out;
    EXPECT_THAT(result.out, HasSubstr(c.message));
    EXPECT_THAT(result.out, Not(HasSubstr("\x1b")));
    EXPECT_EQ(hw.transactions().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, VrFlashRefusal,
    ::testing::Values(
        Refusal{"TooFewArguments",
                unchanged,
                "please input busid(dec), addrress(hex) and config file "
                "name!\n",
                {"9", "60"}},
        Refusal{"BusNotDecimal",
                unchanged,
                "Bad bus id \"0x9\"",
                {"0x9", "60", "FILE"}},
        // Outside text is printed with its control characters escaped.
        Refusal{"BusWithATerminalEscape",
                unchanged,
                "Bad bus id \"9\\x1b[2J\"",
                {"9\x1b[2J", "60", "FILE"}},
        Refusal{"AddressAboveSevenBits",
                unchanged,
                "Bad address \"160\"",
                {"9", "160", "FILE"}},
        Refusal{"AddressNotHex",
                unchanged,
                "Bad address \"6g\"",
                {"9", "6g", "FILE"}},
        Refusal{"MissingFile",
                unchanged,
                "\r\n[pelio] Failed to open /nope\n",
                {"9", "60", "/nope"}},
        // Refused before a byte is read: a directory, an endless file, a
        // FIFO without a writer (which would block the open).
        Refusal{"Directory",
                unchanged,
                "/dir: a directory, not a regular file\n",
                {"9", "60", "dir"},
                testbench::NotAFile::directory},
        Refusal{"EndlessFile",
                unchanged,
                "/zero: a character device, not a regular file\n",
                {"9", "60", "zero"},
                testbench::NotAFile::zeroDevice},
        Refusal{"FifoWithoutAWriter",
                unchanged,
                "/fifo: a FIFO, not a regular file\n",
                {"9", "60", "fifo"},
                testbench::NotAFile::fifo},
        Refusal{"EmptyFile", [](std::string) { return std::string(); },
                "config.txt is empty, not a configuration file.\n"},
        // It could never match the controller's 32-bit checksum.
        Refusal{"ChecksumAbove32Bits",
                [](std::string t) {
                    return replaced(t, "Checksum : 0x", "Checksum : 0x1");
                },
                "Line 2: the configuration checksum is larger than 32 bits"},
        Refusal{"NoSections",
                [](std::string t) { return t.substr(0, t.find("//XV0")); },
                "no section (no line holding \"//XV\")"},
        Refusal{"NoXvCode",
                [](std::string t) {
                    const auto at = t.find("\n", t.find("//XV0 Config"));
                    return t.insert(at + 1, "000\r\n");
                },
                "Line 5: no XV code"},
        Refusal{"FixedSectionMissing",
                [](std::string t) {
                    return replaced(t, "PMBus LoopB", "PMBus LoopX");
                },
                "Section 0x9 (\"//XV0 PMBus LoopB\") is missing"},
        Refusal{"SectionShort",
                [](std::string t) {
                    const auto end = t.find("//XV0 FW SVID LoopB");
                    const auto last = t.rfind(" ", end);
                    return t.erase(last, t.find("\r\n", last) - last);
                },
                "Section 0xd holds 52 bytes of words, 56 expected"},
        Refusal{"WordNotHex",
                [](std::string t) {
                    return replaced(t, "//XV0 FW SVID LoopA\r\n000 ",
                                    "//XV0 FW SVID LoopA\r\n000 12G4 ");
                },
                "\"12G4\" is not a 32-bit hexadecimal word"},
        Refusal{"WordWithAControlCharacter",
                [](std::string t) {
                    return replaced(t, "//XV0 FW SVID LoopA\r\n000 ",
                                    "//XV0 FW SVID LoopA\r\n000 12\x1b[2J ");
                },
                "\"12\\x1b[2J\" is not a 32-bit hexadecimal word"},
        Refusal{"WordAbove32Bits",
                [](std::string t) {
                    return replaced(t, "//XV0 FW SVID LoopA\r\n000 ",
                                    "//XV0 FW SVID LoopA\r\n000 100000000 ");
                },
                "\"100000000\" is not a 32-bit hexadecimal word"},
        Refusal{"PartialBeyondTheBuffer",
                [](std::string t) {
                    return replaced(t, " 0000000A ", " 0000FFFF ");
                },
                "Section 0xa needs 65535 bytes, more than the 604"},
        // In 16 bits the two sizes would add up to 2.
        Refusal{"PartialSizesWrapping16Bits",
                [](std::string t) {
                    return replaced(t, " 0000000A ",
                                    " 0000FFFF\r\n0 00A50000 00000003 ");
                },
                "Section 0xa needs 65538 bytes"},
        Refusal{"PartialCommandWithoutSize",
                [](std::string t) {
                    return replaced(t, "//XV0 Partial Config\r\n",
                                    "//XV0 Partial Config\r\n000 00A50000\r\n");
                },
                "a partial section's command without a size"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
