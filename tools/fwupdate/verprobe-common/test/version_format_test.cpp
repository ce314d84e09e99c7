// The checked version formats, the numbers of the command line and the bit
// fields: the pieces the three version readers share.
#include <gtest/gtest.h>
#include <verprobe/i2c_channel.hpp>
#include <verprobe/numbers.hpp>
#include <verprobe/version_format.hpp>

namespace
{

using verprobe::FormatKind;

// Each format here passes the Integers check: the conversions d, i, u, x, X, o and c, with their
// flags, widths and precisions of up to two digits, the lengths hh, h and l, a literal %%, and any
// literal bytes from 0x80 up. Eight conversions is the most a format may hold.
TEST(VersionFormat, IntegerFormatsThatAreAccepted)
{
    const char* formats[] = {
        "%d.%d",
        "%x",
        "v%02X-%o",
        "%hhu%hd",
        "100%% %c",
        "%-+ #0x",
        "%99.99d",
        "%d%d%d%d%d%d%d%d",
        "plain text",
        "%i%u",
        "%#o",
        "%#08X",
        "%-3c",
        "%+ d",
        "%-+ 0d",
        // The length l, and literal bytes from 80h (UTF-8 text or not).
        "%ld",
        "%lu.%lx",
        "%#lX",
        "%-5.3li",
        "v%lo%%",
        "%d.%ld",
        "%lc",
        "%-3lc",
        "\xE7\x89\x88\xE6\x9C\xAC %d",
        "\xB0%d\xFF",
    };
    for (const char* format : formats)
    {
        // A null result means the format is accepted. Streaming the format names the failing case
        // in the test output.
        EXPECT_EQ(nullptr, verprobe::version_format_problem(
                               format, FormatKind::Integers))
            << format;
    }
}

// Refused: an empty format, %n, '*', positional '$', lengths ll and z, floating and pointer
// conversions, a lone or unfinished '%', control bytes (also after bytes from 0x80), and a ninth
// conversion. In the Text kind, a second %s, any integer conversion and the flag 0 are refused
// too.
TEST(VersionFormat, FormatsThatAreRefused)
{
    struct Case
    {
        const char* format;
        FormatKind kind;
    } cases[] = {
        {"", FormatKind::Integers},
        {"%n", FormatKind::Integers},
        {"%hn", FormatKind::Integers},
        {"%*d", FormatKind::Integers},
        {"%5.*x", FormatKind::Integers},
        {"%2$d", FormatKind::Integers},
        {"%s", FormatKind::Integers},
        {"%p", FormatKind::Integers},
        {"%lld", FormatKind::Integers},
        {"%l", FormatKind::Integers},
        {"%hld", FormatKind::Integers},
        {"%zu", FormatKind::Integers},
        {"%e", FormatKind::Integers},
        {"%", FormatKind::Integers},
        {"%5", FormatKind::Integers},
        {"a\tb", FormatKind::Integers},
        {"a\x7f%d", FormatKind::Integers},
        {"\xC3\xA9\x1b%d", FormatKind::Integers},
        {"%d%d%d%d%d%d%d%d%d", FormatKind::Integers},
        {"%s%s", FormatKind::Text},
        {"%d", FormatKind::Text},
        {"%s%n", FormatKind::Text},
        {"%*s", FormatKind::Text},
        {"%08s", FormatKind::Text},
        {"%ls", FormatKind::Text},
        // Flags, precisions and lengths the C standard leaves undefined
        // for the conversion.
        {"%#c", FormatKind::Integers},
        {"%0c", FormatKind::Integers},
        {"%-05c", FormatKind::Integers},
        {"%.5c", FormatKind::Integers},
        {"%hhc", FormatKind::Integers},
        {"%hc", FormatKind::Integers},
        {"%.1lc", FormatKind::Integers},
        {"%0lc", FormatKind::Integers},
        {"%#d", FormatKind::Integers},
        {"%#i", FormatKind::Integers},
        {"%#u", FormatKind::Integers},
        {"%x.%#d", FormatKind::Integers},
    };
    for (const auto& c : cases)
    {
        // Any non-null result is the refusal's message, so a refusal is tested only as not null.
        EXPECT_NE(nullptr, verprobe::version_format_problem(c.format, c.kind))
            << c.format;
    }
    // The Text kind takes one %s with the flag '-', a width and a precision, plus literal %% and
    // bytes from 0x80.
    EXPECT_EQ(nullptr,
              verprobe::version_format_problem("V%-8.8s%%", FormatKind::Text));
    EXPECT_EQ(nullptr,
              verprobe::version_format_problem("\xC3\xA9%s", FormatKind::Text));
}

// What snprintf defines is taken: widths and precisions of three digits,
// and a text format without its %s (a fixed text). '*', %n, a %s beyond
// the one the text takes and more than 8 integer conversions stay refused.
TEST(VersionFormat, FormatsAsSnprintfDefinesThem)
{
    struct Case
    {
        const char* format;
        FormatKind kind;
        bool accepted;
    } cases[] = {
        {"%123d", FormatKind::Integers, true},
        {"%999.999x", FormatKind::Integers, true},
        {"%-100lu", FormatKind::Integers, true},
        {"%.100d.%d", FormatKind::Integers, true},
        {"%1000d", FormatKind::Integers, false},
        {"%.1000d", FormatKind::Integers, false},
        {"%*d", FormatKind::Integers, false},
        {"%100n", FormatKind::Integers, false},
        {"%d%d%d%d%d%d%d%d%123d", FormatKind::Integers, false},
        {"no conversion", FormatKind::Text, true},
        {"%%", FormatKind::Text, true},
        {"V1.0", FormatKind::Text, true},
        {"%-100s", FormatKind::Text, true},
        {"%-999.100s", FormatKind::Text, true},
        {"%1000s", FormatKind::Text, false},
        {"%s%s", FormatKind::Text, false},
        {"fixed%s%s", FormatKind::Text, false},
        {"%n", FormatKind::Text, false},
        {"%.*s", FormatKind::Text, false},
    };
    for (const auto& c : cases)
    {
        // Only acceptance is compared here; the refusal messages are checked in the smbus reader's
        // tests.
        EXPECT_EQ(c.accepted,
                  verprobe::version_format_problem(c.format, c.kind) == nullptr)
            << c.format;
    }

    verprobe::VersionBuffer buffer = verprobe::empty_version_buffer();
    // %.100d of 7 asks for 100 digits, 99 zeros and then 7. The buffer keeps the first 63, so only
    // zeros remain.
    verprobe::format_version(buffer.data(), buffer.size(), "%.100d", {7});
    EXPECT_EQ(std::string(63, '0'), buffer.data());
    // A room of 9 keeps at most 8 characters. The format has no %s, so the 8 bytes are unused, and
    // %% writes one %.
    verprobe::format_version_text(buffer.data(), 9, "FW 100%%",
                                  {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    EXPECT_STREQ("FW 100%", buffer.data());
    // The text ends at the zero byte after "1.2". The width 100 pads it with blanks, and the cut
    // to 8 leaves "1.2" and five blanks.
    verprobe::format_version_text(buffer.data(), 9, "%-100s",
                                  {'1', '.', '2', 0, 'x', 'x', 'x', 'x'});
    EXPECT_STREQ("1.2     ", buffer.data());
}

TEST(VersionFormat, FormatsCutToTheRoom)
{
    // A fresh buffer holds the marker "---", the same text the readers record when there is no
    // version.
    verprobe::VersionBuffer buffer = verprobe::empty_version_buffer();
    EXPECT_STREQ("---", buffer.data());

    verprobe::format_version(buffer.data(), buffer.size(), "%d.%d.%x",
                             {1, 2, 0xab});
    EXPECT_STREQ("1.2.ab", buffer.data());
    // The field of 99 characters is cut to the 63 the buffer keeps.
    verprobe::format_version(buffer.data(), buffer.size(), "%99d", {7});
    EXPECT_EQ(63U, std::string(buffer.data()).size());
    // Each value in the type of its own conversion.
    verprobe::format_version(buffer.data(), buffer.size(),
                             "%ld.%03lu-%lx|%x|%hhd|%+li %%",
                             {12, 34, 255, 255, 255, 7});
    // 255 under %hhd is the signed char -1. %03lu pads 34 to 034, and %+li of 7 gives +7.
    EXPECT_STREQ("12.034-ff|ff|-1|+7 %", buffer.data());
    verprobe::format_version(buffer.data(), buffer.size(), "\xE7\x89\x88 %lu",
                             {5});
    EXPECT_STREQ("\xE7\x89\x88 5", buffer.data());
    verprobe::format_version(buffer.data(), buffer.size(), "%lc%c%-2lc|",
                             {'v', '1', '2'});
    // %-2lc pads '2' to two characters, hence the blank before '|'.
    EXPECT_STREQ("v12 |", buffer.data());
    // A wide character the C locale cannot write gives nothing.
    verprobe::format_version(buffer.data(), buffer.size(), "a%lcb", {0xE9});
    EXPECT_STREQ("ab", buffer.data());
    // Cut within a conversion, then nothing more.
    verprobe::format_version(buffer.data(), 8, "%d.%ld.%d", {123, 4567, 89});
    // Room 8 keeps 7 characters of "123.4567.89".
    EXPECT_STREQ("123.456", buffer.data());
    verprobe::format_version(buffer.data(), 5, "%99ld%d", {1, 2});
    // %99ld of 1 is 98 blanks and then 1. Room 5 keeps 4 blanks, and the %d after it never
    // appears.
    EXPECT_STREQ("    ", buffer.data());

    // The 8 bytes are a text of their own: a version without a zero byte
    // ends after the 8th.
    verprobe::format_version_text(buffer.data(), 9, "%s",
                                  {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    // Room 9 and no zero byte among the 8: all 8 bytes are written.
    EXPECT_STREQ("ABCDEFGH", buffer.data());
    verprobe::format_version_text(buffer.data(), buffer.size(), "<%s>",
                                  {'1', '.', '2', 0, 'x', 'x', 'x', 'x'});
    // The version text stops at its zero byte, so the x bytes after it are dropped.
    EXPECT_STREQ("<1.2>", buffer.data());
    verprobe::format_version_text(buffer.data(), 9, "V%s",
                                  {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    // The literal V takes one of the 8 places, so the last byte, H, is cut.
    EXPECT_STREQ("VABCDEFG", buffer.data());
}

TEST(VersionFormat, PrintableUpToTheFirstZeroByte)
{
    // The check runs up to the first zero byte or the given length, whichever comes first. An
    // empty text passes, while 0x01 and 0x7f do not.
    EXPECT_TRUE(verprobe::version_is_printable("1.2 b", 64));
    EXPECT_TRUE(verprobe::version_is_printable("", 64));
    EXPECT_FALSE(verprobe::version_is_printable("1\x01", 64));
    EXPECT_FALSE(verprobe::version_is_printable("\x7f", 64));
    const char unterminated[2] = {'a', 'b'};
    // There is no terminator here: the length 2 alone bounds the scan.
    EXPECT_TRUE(verprobe::version_is_printable(unterminated, 2));
}

TEST(CommandLineNumbers, HexadecimalAfter0xElseDecimal)
{
    struct Case
    {
        const char* text;
        unsigned long max;
        std::optional<unsigned long> number;
    } cases[] = {
        {"0x40", 0x7F, 0x40},
        {"0X7f", 0x7F, 0x7F},
        {"64", 0x7F, 64},
        {"010", 0xFF, 10}, // decimal: no octal
        {"0x80", 0x7F, std::nullopt},
        {"128", 0x7F, std::nullopt},
        {"0x", 0xFF, std::nullopt},
        {"", 0xFF, std::nullopt},
        {"-1", 0xFF, std::nullopt},
        {" 1", 0xFF, std::nullopt},
        {"1 ", 0xFF, std::nullopt},
        {"12a", 0xFF, std::nullopt},
        {"0xg", 0xFF, std::nullopt},
        {"99999999999999999999999", 0xFFFFFFFF, std::nullopt},
        {"4294967295", 0xFFFFFFFF, 0xFFFFFFFF},
        {"5", 0, std::nullopt},
        {"0", 0, 0},
    };
    for (const auto& c : cases)
    {
        // "0x" or "0X" selects hexadecimal; anything else is decimal only, so "010" is ten. The
        // whole text must be digits, with no sign or blanks. A value above max, or one that
        // overflows, gives nullopt. A max of 0 admits only "0".
        EXPECT_EQ(c.number, verprobe::parse_number(c.text, c.max)) << c.text;
    }
    // parse_decimal refuses the hexadecimal prefix.
    EXPECT_EQ(std::nullopt, verprobe::parse_decimal("0x10", 0xFF));
    EXPECT_EQ(16U, verprobe::parse_decimal("16", 0xFF));
}

TEST(BitFields, OffsetsAndWidthsWithinOneByte)
{
    const std::uint8_t data[] = {0x21, 0xF0, 0x80};
    // Each pair is {bit offset, width}, counted from the least significant bit of byte 0. A field
    // is cut at the end of the byte it starts in. For example, {8, 32} gives only byte 1, 0xF0;
    // {20, 8} gives the top nibble of 0x80, which is 8; {23, 1} is bit 7 of byte 2, which is 1.
    const auto values = verprobe::bit_field_values(
        data, {{0, 4}, {4, 4}, {12, 4}, {8, 32}, {23, 1}, {9, 0}, {20, 8}});
    EXPECT_EQ((std::vector<unsigned>{1, 2, 0xF, 0xF0, 1, 0, 0x08}), values);
}

} // namespace
