// Data formats, inventory text and the driver registration lookup.
#include "pmbus.h"
#include "psu_driver.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

TEST(PsuDataConvert, GivesMilliUnitsForEachFormat)
{
    struct Case
    {
        int format;
        uint16_t raw;
        uint8_t voutMode;
        int32_t expected;
    };
    // In LINEAR11 the top five bits are a signed exponent and the low eleven bits a signed
    // mantissa, so 0xA7FF has exponent -12 and mantissa -1, and -1000 >> 12 floors to -1; 0x7BFF
    // has exponent 15 and mantissa 1023, far past INT32_MAX milli-units, so it saturates. In
    // LINEAR16 the exponent is the low five bits of VOUT_MODE: 0x17 gives -9, so 0xFFFF becomes
    // 65535 × 1000 / 512, truncated to 127998, and 0x1933 (6451) becomes 12599.
    const std::vector<Case> cases{
        // LINEAR11: 5-bit exponent, 11-bit signed mantissa.
        {PSU_FMT_LINEAR11, 0xF3C0, 0, 240000}, // 960 * 2^-2 V
        {PSU_FMT_LINEAR11, 0x0000, 0, 0},
        {PSU_FMT_LINEAR11, 0x07FF, 0, -1000}, // mantissa -1
        {PSU_FMT_LINEAR11, 0x03FF, 0, 1023000},
        {PSU_FMT_LINEAR11, 0x0400, 0, -1024000},
        {PSU_FMT_LINEAR11, 0xEFFF, 0, -125},      // -1000 >> 3
        {PSU_FMT_LINEAR11, 0xA7FF, 0, -1},        // -1000 >> 12 gives -1
        {PSU_FMT_LINEAR11, 0x8001, 0, 0},         // 1000 >> 16
        {PSU_FMT_LINEAR11, 0xCD80, 0, -5000},     // -640 * 2^-7
        {PSU_FMT_LINEAR11, 0xE7FF, 0, -63},       // -1000 >> 4 rounds down
        {PSU_FMT_LINEAR11, 0x7BFF, 0, INT32_MAX}, // 1023 * 2^15 V saturates
        {PSU_FMT_LINEAR11, 0x7C00, 0, INT32_MIN}, // -1024 * 2^15 V saturates
        {PSU_FMT_LINEAR11, 0x0BFF, 0, 2046000},   // 1023 * 2
        // LINEAR11 with an unsigned mantissa.
        {PSU_FMT_LINEAR11_UNSIGNED, 0x07FF, 0, 2047000},
        {PSU_FMT_LINEAR11_UNSIGNED, 0xFFFF, 0, 1023500}, // 2047 / 2
        {PSU_FMT_LINEAR11_UNSIGNED, 0x7FFF, 0, INT32_MAX},
        // LINEAR16 with the VOUT_MODE exponent.
        {PSU_FMT_LINEAR16, 0x1800, 0x17, 12000}, // 6144 * 2^-9
        {PSU_FMT_LINEAR16, 0xFFFF, 0x17, 127998},
        {PSU_FMT_LINEAR16, 0xFFFF, 0x0F, INT32_MAX}, // 65535 * 2^15
        {PSU_FMT_LINEAR16, 0x0001, 0x10, 0},         // 1000 >> 16
        {PSU_FMT_LINEAR16_SIGNED, 0xFFFF, 0, -1000},
        {PSU_FMT_LINEAR16_SIGNED, 0x8000, 0x0F, INT32_MIN},
        {PSU_FMT_LINEAR16_SIGNED, 0xE800, 0x17, -12000},
        {PSU_FMT_LINEAR16_SIGNED, 0x1933, 0x17, 12599},
        // Invalid formats.
        {3, 0x1234, 0, -1},
        {11, 0x1234, 0, -1},
        {-1, 0x1234, 0, -1},
    };
    // Invalid formats give -1, the same result as the valid LINEAR11 word 0xA7FF, so each case
    // pins both the format and the word.
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.expected, psu_data_convert(c.format, c.raw, c.voutMode))
            << "format " << c.format << " raw 0x" << std::hex << c.raw
            << " mode 0x" << unsigned(c.voutMode);
    }
}

// Builds a test block from bytes, which must fit in block.data: len is cut to eight bits and the
// copy writes every byte.
psu_block_t blockOf(const std::vector<uint8_t>& bytes)
{
    psu_block_t block{};
    block.len = static_cast<uint8_t>(bytes.size());
    // std::copy, not memcpy: an empty vector's data() may be null.
    std::copy(bytes.begin(), bytes.end(), block.data);
    return block;
}

TEST(PsuBlockToText, PlainHexAndAuto)
{
    struct Case
    {
        int mode;
        std::vector<uint8_t> bytes;
        std::string text;
        unsigned len;
    };
    // PLAIN keeps the block's length and turns nonprintable bytes into '_', yet its text ends at a
    // NUL (len 3, text "A"). AUTO gives plain text only when every byte is printable and otherwise
    // gives the hex form. HEX writes two digits per byte joined by dots, 3n − 1 characters for n
    // bytes, so four bytes give 11.
    const std::vector<Case> cases{
        {PSU_TEXT_PLAIN, {0x41, 0x42, 0x07, 0x43}, "AB_C", 4},
        {PSU_TEXT_AUTO, {0x41, 0x42, 0x07, 0x43}, "41.42.07.43", 11},
        {PSU_TEXT_AUTO, {'A', '0', '1'}, "A01", 3},
        {PSU_TEXT_HEX, {0x01, 0xA2, 0x1F}, "01.A2.1F", 8},
        {PSU_TEXT_HEX, {}, "", 0},
        {PSU_TEXT_AUTO, {}, "", 0},
        {PSU_TEXT_AUTO, {'A', 0x00, 'B'}, "41.00.42", 8},
        {PSU_TEXT_PLAIN, {'A', 0x00, 0x07}, "A", 3}, // stops at the NUL
    };
    for (const auto& c : cases)
    {
        psu_block_t block = blockOf(c.bytes);
        psu_text_t text;
        // The text is filled with 0x55 first, so a length or terminator the call failed to write
        // would show; the empty cases prove both are written even when there are no bytes.
        std::memset(&text, 0x55, sizeof(text));
        psu_block_to_text(c.mode, &block, &text);
        EXPECT_STREQ(c.text.c_str(), text.text) << c.mode;
        EXPECT_EQ(c.len, text.len) << c.mode;
    }
    // The largest block in hexadecimal fits the slot: 32 bytes, 95
    // characters.
    psu_block_t block = blockOf(std::vector<uint8_t>(32, 0x01));
    psu_text_t text{};
    psu_block_to_text(PSU_TEXT_HEX, &block, &text);
    EXPECT_EQ(95, text.len);
    EXPECT_EQ('\0', text.text[95]);
}

TEST(PsuBlockTrim, RemovesTrailingHashesAndBlanksOnly)
{
    // Only trailing '#' and ' ' characters are removed; a leading '#' and a trailing tab stay, and
    // a block made only of '#' and ' ' trims to empty.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"GreatWall##  ", "GreatWall"},
        {"A# #", "A"},
        {"#  #", ""},
        {"#A", "#A"},
        {"", ""},
        {"A\t", "A\t"},
    };
    for (const auto& [raw, trimmed] : cases)
    {
        psu_block_t block = blockOf({raw.begin(), raw.end()});
        psu_block_trim(&block);
        EXPECT_EQ(trimmed,
                  std::string(reinterpret_cast<char*>(block.data), block.len))
            << raw;
    }
}

// Each test gets its own temporary root and writes the registration file at the path the lookup
// reads.
class DriverLookup : public ::testing::Test
{
protected:
    void writeDriverFile(const std::string& text)
    {
        testbench::writeFile(root.at("/etc/default/obmc/psu/driver.json"),
                             text);
    }

    testbench::TempRoot root;
};

TEST_F(DriverLookup, SelectsByModelThenManufacturerThenDefault)
{
    // The entries cover a manufacturer-wide entry placed before an exact model entry, two LITEON
    // entries, a driver name with no table entry, and an entry carrying an extra member.
    writeDriverFile(R"({"psu_register": [
        {"id": "GreatWall", "model": "", "driver": "greatwall_crps800n2w"},
        {"id": "GreatWall", "model": "CRPS550N", "driver": "greatwall_crps550n"},
        {"id": "LITEON", "model": "", "driver": "greatwall_crps800n2w"},
        {"id": "LITEON", "model": "", "driver": "liteon"},
        {"id": "Nobody", "model": "", "driver": "no_such_driver"},
        {"id": "Other", "model": "M1", "driver": "acbel", "note": "ignored"}
    ]})");
    struct Case
    {
        const char* id;
        const char* model;
        const char* name;
        const char* entry;
    };
    // name is what psu_driver_lookup returns and entry is what psu_driver_find resolves it to:
    // "no_such_driver" passes the lookup unchanged, but find has no entry for it and gives the
    // default driver. GreatWall CRPS550N finds its exact entry although the empty-model entry
    // comes first.
    const std::vector<Case> cases{
        {"GreatWall", "CRPS550N", "greatwall_crps550n", "greatwall_crps550n"},
        {"GreatWall", "UNKNOWN", "greatwall_crps800n2w",
         "greatwall_crps800n2w"},
        {"LITEON", "X", "liteon", "liteon"}, // the later entry wins
        {"Nobody", "X", "no_such_driver", "default"},
        {"Other", "M1", "acbel", "acbel"},
        {"Other", "M2", "default", "default"},
        {"greatwall", "CRPS550N", "default", "default"}, // case counts
        {"", "", "default", "default"},
    };
    for (const auto& c : cases)
    {
        EXPECT_STREQ(c.name, psu_driver_lookup(c.id, c.model)) << c.id;
        EXPECT_STREQ(c.entry, psu_driver_find(c.name)->name) << c.id;
    }
}

TEST_F(DriverLookup, BadFilesGiveTheDefaultDriver)
{
    // Each file fails differently: empty, not JSON, not an object, no psu_register, psu_register
    // not an array, an entry without a model, a driver that is not a string, and entries that are
    // not objects.
    const std::vector<std::string> files{
        "",
        "not json",
        "[1, 2]",
        R"({"other": []})",
        R"({"psu_register": {"id": "GreatWall"}})",
        R"({"psu_register": [{"id": "GreatWall", "driver": "liteon"}]})",
        R"({"psu_register": [{"id": "GreatWall", "model": "", "driver": 5}]})",
        R"({"psu_register": [7, null]})",
    };
    for (const auto& file : files)
    {
        writeDriverFile(file);
        EXPECT_STREQ("default", psu_driver_lookup("GreatWall", "CRPS550N"))
            << file;
    }
    // A good entry beside a bad one still counts.
    writeDriverFile(R"({"psu_register": [
        {"id": "GreatWall"},
        {"id": "GreatWall", "model": "", "driver": "liteon"}]})");
    // Bad entries are skipped one at a time, so the valid entry after one still matches.
    EXPECT_STREQ("liteon", psu_driver_lookup("GreatWall", "CRPS550N"));
    // No file at all.
    std::remove(root.at("/etc/default/obmc/psu/driver.json").c_str());
    EXPECT_STREQ("default", psu_driver_lookup("GreatWall", "CRPS550N"));
}

TEST(DriverTable, EntriesAndOperationsAsTheFamiliesNeed)
{
    // Each table entry must be found by its own name, carry a null reserved field and a readings
    // operation, and set pec exactly when its name ends in "_pec".
    ASSERT_EQ(8, PSU_DRIVER_COUNT);
    for (const auto& driver : psu_drivers)
    {
        EXPECT_EQ(&driver, psu_driver_find(driver.name));
        EXPECT_EQ(nullptr, driver.reserved);
        EXPECT_NE(nullptr, driver.get_readings);
        EXPECT_EQ(std::string(driver.name).ends_with("_pec"), driver.pec);
    }
    const psu_driver_t* acbel = psu_driver_find("acbel");
    EXPECT_EQ(nullptr, acbel->get_misc);
    EXPECT_EQ(nullptr, acbel->get_redundancy);
    EXPECT_STREQ("default", psu_default_driver.name);
    EXPECT_EQ(nullptr, psu_default_driver.set_redundancy);
    // find needs the exact name: a prefix of a real name, or a name with a trailing blank, gives
    // the default driver.
    EXPECT_EQ(&psu_default_driver, psu_driver_find("greatwall_crps550"));
    EXPECT_EQ(&psu_default_driver, psu_driver_find("liteon "));
}

} // namespace
