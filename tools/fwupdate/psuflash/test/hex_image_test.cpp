// The image reader against good and broken Intel-hex files.
#include "hex_image.hpp"
#include "hwsim/psu_image.hpp"
#include "state.hpp"

#include <gtest/gtest.h>
#include <testbench/testbench.hpp>

namespace
{

using hwsim::psuboot::Bytes;
using hwsim::psuboot::hexFile;
using hwsim::psuboot::hexRecord;

class HexImage : public ::testing::Test
{
protected:
    // Reads `text` as an image file; the result of the reader.
    int read(const std::string& text, bool skipFirstLine = false)
    {
        const std::string path = dir.path() + "/image.hex";
        testbench::writeFile(path, text);
        image = {0xEE};
        return psuflash::ParsePsuHexFile(path.c_str(), skipFirstLine, image);
    }

    void SetUp() override
    {
        psuflash::state() = psuflash::State{};
    }

    testbench::TempDir dir{"hex"};
    Bytes image;
};

Bytes counting(std::size_t n, std::uint8_t from = 0)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        bytes[i] = static_cast<std::uint8_t>(from + i);
    }
    return bytes;
}

TEST_F(HexImage, DataRecordsArePackedInOrder)
{
    const Bytes data = counting(100);
    ASSERT_EQ(read(hexFile(data, 16)), 0);
    EXPECT_EQ(image, data);
    // Long records, CR LF line ends, blank lines and lower-case digits.
    std::string text = hexFile(data, 100);
    std::string crlf;
    for (char c : text)
    {
        crlf += c == '\n' ? std::string("\r\n\r\n") : std::string(1, c);
    }
    for (auto& c : crlf)
    {
        c = static_cast<char>(std::tolower(c));
    }
    ASSERT_EQ(read(crlf), 0);
    EXPECT_EQ(image, data);
}

TEST_F(HexImage, DataRecordsArePackedWhateverTheirAddresses)
{
    // A 64 KiB boundary crossed through an extended linear address.
    const Bytes data = counting(0x10000 + 64);
    ASSERT_EQ(read(hexFile(data, 32)), 0);
    EXPECT_EQ(image, data);

    // The data records' bytes in the order of the file: records of any
    // other type are ignored, an end-of-file record does not stop the
    // reading.
    const std::string first = hexRecord(0, 0, counting(16));
    const std::string second = hexRecord(0, 16, counting(16, 16));
    const std::string end = hexRecord(1, 0, {});
    struct Case
    {
        const char* what;
        std::string text;
        Bytes image;
    } cases[] = {
        {"gap", first + hexRecord(0, 48, counting(16, 16)) + end, counting(32)},
        {"overlap", first + hexRecord(0, 8, counting(16, 16)) + end,
         counting(32)},
        {"out of order", second + first + end,
         [] {
             Bytes bytes = counting(16, 16);
             const Bytes low = counting(16);
             bytes.insert(bytes.end(), low.begin(), low.end());
             return bytes;
         }()},
        {"extended segment address",
         hexRecord(2, 0, {0x10, 0x00}) + first + second + end, counting(32)},
        {"start addresses",
         first + hexRecord(3, 0, {0, 0, 1, 0}) + second +
             hexRecord(5, 0, {0, 0, 1, 0}) + end,
         counting(32)},
        {"extended address records of 0, 1 and 3 bytes",
         hexRecord(4, 0, {}) + first + hexRecord(2, 0, {7}) + second +
             hexRecord(4, 0, {0, 1, 2}) + end,
         counting(32)},
        {"unknown types",
         hexRecord(6, 0, {1}) + first + hexRecord(0xFF, 0, {}) + second + end,
         counting(32)},
        {"end of file in the middle", first + end + second + end, counting(32)},
        {"end of file before the first record", end + first + second,
         counting(32)},
        {"end of file with data", first + second + hexRecord(1, 0, {1, 2}),
         counting(32)},
        {"empty data record", first + hexRecord(0, 16, {}) + second + end,
         counting(32)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.text), 0);
        EXPECT_EQ(image, c.image);
    }
}

TEST_F(HexImage, OtherRecordsAndTheEndArePrinted)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = read(
        hexRecord(4, 0, {0x12, 0x34, 0x56}) + hexRecord(0, 0, counting(32)) +
        hexRecord(1, 0, {}) + hexRecord(7, 0, {}) + hexRecord(1, 0, {}));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0) << out;
    EXPECT_NE(out.find("ParsePsuHexFile default. type=4, "
                       "data:31,32,33,34,35[1234565D].\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ParsePsuHexFile default. type=7, "
                       "data:46,39,0,0,0[F9].\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(err, "End of File record\nEnd of File record\n");
    EXPECT_EQ(image, counting(32));
}

TEST_F(HexImage, TheDSeriesSkipsTheFirstLine)
{
    const Bytes data = counting(64);
    ASSERT_EQ(read(hexFile(data, 32, "any header text"), true), 0);
    EXPECT_EQ(image, data);
    // Without the skip the same file is refused at its header line.
    EXPECT_EQ(read(hexFile(data, 32, "any header text")), -1);
    // Whatever the first line holds, it is skipped: a data record (its
    // bytes are not taken, and the next record starts the address run), a
    // broken record or another record type.
    struct Case
    {
        const char* what;
        std::string first;
    } cases[] = {
        {"data record", hexRecord(0, 0, counting(32, 0xA0))},
        {"data record at the image's last address",
         hexRecord(0, 32, counting(16, 0xA0))},
        {"broken record", hexRecord(0, 0, counting(16)).substr(0, 20) + "\n"},
        {"extended address record", hexRecord(4, 0, {0, 0})},
        {"empty line", "\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(read(c.first + hexFile(data, 32), true), 0);
        EXPECT_EQ(image, data);
    }
}

TEST_F(HexImage, BrokenFilesAreRefusedAsAWhole)
{
    const std::string good = hexRecord(0, 0, counting(16));
    const std::string next = hexRecord(0, 16, counting(16, 16));
    const std::string end = hexRecord(1, 0, {});
    auto withChar = [](std::string line, std::size_t at, char c) {
        line[at] = c;
        return line;
    };
    struct Case
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"checksum", withChar(good, 41, good[41] == '0' ? '1' : '0') + end},
        {"data byte changed",
         withChar(good, 9, good[9] == '0' ? '1' : '0') + end},
        {"length field too big", withChar(good, 2, '2') + end},
        {"line cut short", good.substr(0, 30) + "\n" + end},
        {"odd digit count", good.substr(0, 42) + "0\n" + end},
        {"not hex", withChar(good, 12, 'G') + end},
        {"no colon", good.substr(1) + end},
        {"no end record", good + next},
        {"garbage line", good + "hello\n" + end},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.text), -1);
    }
    EXPECT_EQ(read(good + next + end), 0); // the pieces themselves are fine

    EXPECT_EQ(psuflash::ParsePsuHexFile("/nonexistent/image.hex", false, image),
              -1);
    // Paths that hold no image file are refused before a byte is read: a
    // directory, an endless file, a FIFO without a writer (which would
    // block the open).
    for (const auto kind :
         {testbench::NotAFile::directory, testbench::NotAFile::zeroDevice,
          testbench::NotAFile::fifo})
    {
        const std::string path = dir.path() + "/not-a-file-" +
                                 std::to_string(static_cast<int>(kind));
        SCOPED_TRACE(path);
        testbench::makeNotAFile(path, kind);
        EXPECT_EQ(psuflash::ParsePsuHexFile(path.c_str(), false, image), -1);
    }
}

TEST_F(HexImage, VendorNameIsTakenWhenTheFirstRecordIsRead)
{
    const Bytes image = hwsim::psuboot::firmwareImage(
        2, "CRPS800", hwsim::psuboot::textVersion("2.0"));
    struct Case
    {
        const char* what;
        std::string text;
        const char* vendor;
        bool skipFirstLine = false;
    } cases[] = {
        // Bytes 21-31 arrive with the second record: none yet.
        {"records of 16 bytes", hexFile(image, 16), ""},
        {"records of 24 bytes", hexFile(image, 24), "CRP"},
        {"records of 32 bytes", hexFile(image, 32), "CRPS800"},
        // Records of other types do not count.
        {"an extended address first",
         hexRecord(4, 0, {0, 0}) + hexFile(image, 32), "CRPS800"},
        // The D-series' skipped first line is not read.
        {"a skipped first line",
         hexRecord(0, 0, Bytes(32, 'X')) + hexFile(image, 32), "CRPS800", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        psuflash::state() = psuflash::State{};
        EXPECT_EQ(read(c.text, c.skipFirstLine), 0);
        EXPECT_STREQ(psuflash::state().vendorName, c.vendor);
    }

    // Once per run: the next image keeps the name, an empty one too.
    const Bytes other = hwsim::psuboot::firmwareImage(
        2, "OTHER", hwsim::psuboot::textVersion("2.0"));
    ASSERT_EQ(read(hexFile(other, 32)), 0);
    EXPECT_STREQ(psuflash::state().vendorName, "CRPS800");
    psuflash::state() = psuflash::State{};
    ASSERT_EQ(read(hexFile(image, 16)), 0);
    ASSERT_EQ(read(hexFile(other, 32)), 0);
    EXPECT_STREQ(psuflash::state().vendorName, "");
}

} // namespace
