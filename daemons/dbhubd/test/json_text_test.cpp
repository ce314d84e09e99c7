// The JSON texts of select's answer against nlohmann::json::dump(), which
// wrote them before and whose form callers parse.
#include "../src/json_text.hpp"
#include "../src/sql_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace dbhub::test
{
namespace
{

// nlohmann's text, or "refused" when it throws.
std::string reference(const std::string& text)
{
    try
    {
        return nlohmann::json(text).dump();
    }
    catch (const nlohmann::json::exception&)
    {
        return "refused";
    }
}

std::string ours(const std::string& text)
{
    TextBuffer out("x");
    try
    {
        appendJsonString(out, text.data(), text.size());
    }
    catch (const InvalidArgument&)
    {
        return "refused";
    }
    return std::string(out.view().substr(1));
}

TEST(JsonTextTest, StringsAreWrittenAsNlohmannWritesThem)
{
    const std::vector<std::string> texts = {
        "",
        "plain",
        "quote \" and backslash \\ and slash /",
        std::string("nul \0 inside", 12),
        "\b\t\n\f\r\x01\x1f\x7f",
        "naïve – ✓ 温度 😀",
        "\xef\xbf\xbf\xf4\x8f\xbf\xbf", // U+FFFF, U+10FFFF
        "\xff",                         // never in UTF-8
        "\xc0\xaf",                     // overlong
        "\xe0\x80\xaf",                 // overlong
        "\xed\xa0\x80",                 // surrogate
        "\xf4\x90\x80\x80",             // above U+10FFFF
        "cut \xe2\x9c",                 // ends inside a sequence
        "\xe2\x9c x",                   // sequence broken by ASCII
        "\x80 lone continuation",
        std::string(5000, 'x') + "\"" + "ü",
    };
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(ours(text), reference(text));
    }
    // Every byte alone and every pair of bytes.
    for (int a = 0; a < 256; ++a)
    {
        std::string one(1, static_cast<char>(a));
        ASSERT_EQ(ours(one), reference(one)) << a;
        for (int b = 0; b < 256; ++b)
        {
            std::string two = one + static_cast<char>(b);
            ASSERT_EQ(ours(two), reference(two)) << a << " " << b;
        }
    }
    // Three- and four-byte sequences around the edges of their ranges.
    for (int lead : {0xe0, 0xe1, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5})
    {
        for (int second : {0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0})
        {
            for (int third : {0x7f, 0x80, 0xbf, 0xc0})
            {
                std::string text = {static_cast<char>(lead),
                                    static_cast<char>(second),
                                    static_cast<char>(third)};
                ASSERT_EQ(ours(text), reference(text));
                text += '\x80';
                ASSERT_EQ(ours(text), reference(text));
            }
        }
    }
}

TEST(JsonTextTest, NumbersAreWrittenAsNlohmannWritesThem)
{
    const std::vector<double> reals = {
        0.0,
        -0.0,
        2.5,
        1.0,
        -3.0,
        0.1,
        1.0 / 3,
        1e15,
        1e16,
        123456789012345678.0,
        1e-4,
        1e-5,
        1e100,
        -1e-300,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::nan(""),
    };
    for (double real : reals)
    {
        SCOPED_TRACE(real);
        JsonNumber number;
        number.setReal(real);
        EXPECT_EQ(number.view(), nlohmann::json(real).dump());
    }
    for (int64_t integer : {int64_t{0}, int64_t{-1}, int64_t{2147483647},
                            std::numeric_limits<int64_t>::min()})
    {
        JsonNumber number;
        number.setInteger(integer);
        EXPECT_EQ(number.view(), nlohmann::json(integer).dump());
    }
    // 32-bit integers, written two digits at a time: both sides of every
    // change in the number of digits, and the ends of the range.
    std::vector<int32_t> integers = {0, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()};
    for (int64_t power = 1; power <= 1000000000; power *= 10)
    {
        for (int64_t near : {power - 1, power, power + 1})
        {
            integers.push_back(static_cast<int32_t>(near));
            integers.push_back(static_cast<int32_t>(-near));
        }
    }
    JsonNumber number; // one number set again and again, as a row's is
    for (int32_t integer : integers)
    {
        number.setInteger(integer);
        EXPECT_EQ(number.view(), nlohmann::json(integer).dump()) << integer;
    }
    number.setReal(2.5);
    EXPECT_EQ(number.view(), "2.5");
}

// A text written as it is: printable ASCII but the quote and the backslash.
bool plainByReference(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
    });
}

TEST(JsonTextTest, PlainTextsAreToldByEveryByte)
{
    // Every byte value at every place of texts up to three words long, the
    // rest of them plain.
    for (size_t length = 1; length <= 24; ++length)
    {
        for (size_t at = 0; at < length; ++at)
        {
            for (int byte = 0; byte < 256; ++byte)
            {
                std::string text(length, 'a');
                text[at] = static_cast<char>(byte);
                ASSERT_EQ(isPlainText(text.data(), text.size()),
                          plainByReference(text))
                    << "length " << length << ", byte " << byte << " at " << at;
            }
        }
    }
    EXPECT_TRUE(isPlainText("", 0));
    // Bytes beside those a word test could confuse with them.
    for (const std::string& text :
         {std::string("value 12345 ~~~~"), std::string(" !#$%&'()*+,-./09"),
          std::string("[]^_`{|}~ZAz@?>"), std::string(9, '\x7e'),
          std::string(9, '\x20'), std::string("abcdefgh\x7f"),
          std::string("abcdefgh\xff"),
          std::string("\x1f"
                      "bcdefghi")})
    {
        EXPECT_EQ(isPlainText(text.data(), text.size()), plainByReference(text))
            << text;
    }
}

TEST(JsonTextTest, BuffersKeepEveryByteAppended)
{
    // Pieces of every length up to past the inline copies, one after the
    // other, against the same appended to a string.
    std::string all;
    for (int i = 0; i < 300; ++i)
    {
        all += static_cast<char>('A' + i % 26);
    }
    TextBuffer buffer;
    std::string expected;
    for (size_t length = 0; length <= 40; ++length)
    {
        buffer.append(all.data() + length, length);
        expected.append(all, length, length);
        ASSERT_EQ(buffer.view(), expected) << length;
    }
    char* room = buffer.room(5);
    std::memcpy(room, "12345", 5);
    buffer.setEnd(room + 3);
    expected += "123";
    EXPECT_EQ(buffer.view(), expected);
    EXPECT_EQ(std::string(buffer.c_str()), expected);
}

} // namespace
} // namespace dbhub::test
