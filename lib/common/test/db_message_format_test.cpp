// The catalogue message formatter shared by the log database families.
#include "tarnel/db_message_format.hpp"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using tarnel::db::copyField;
using tarnel::db::formatMessage;

// The buffer is prefilled with 'X' so that a missing terminator shows up. The check requires the
// returned count to equal the length of the text that was written.
std::string format(std::string_view fmt, std::vector<std::string_view> args,
                   std::size_t size = 1000)
{
    std::vector<char> out(size, 'X');
    std::size_t n = formatMessage(out.data(), out.size(), fmt, args);
    EXPECT_EQ(n, std::strlen(out.data()));
    return out.data();
}

TEST(MessageFormat, Substitution)
{
    struct Case
    {
        std::string_view fmt;
        std::vector<std::string_view> args;
        std::string expected;
    };
    // Only %s is substituted, with at most six arguments, so a seventh %s stays as written. %%
    // becomes %, and other conversions, a trailing % and a %s with no argument stay literal.
    const std::vector<Case> cases = {
        {"plain text", {"a"}, "plain text"},
        {"disk %s of %s failed", {"3", "Raid1"}, "disk 3 of Raid1 failed"},
        {"%s%s%s%s%s%s", {"1", "2", "3", "4", "5", "6"}, "123456"},
        {"%s %s %s %s %s %s %s",
         {"1", "2", "3", "4", "5", "6"},
         "1 2 3 4 5 6 %s"},
        {"only %s here, %s missing", {"one"}, "only one here, %s missing"},
        {"100%% busy", {}, "100% busy"},
        {"%d %n %x %08p stay", {"a"}, "%d %n %x %08p stay"},
        {"trailing %", {}, "trailing %"},
        {"%%s is not a place, %s is", {"this"}, "%s is not a place, this is"},
        {"value '%s'", {"it's"}, "value 'it's'"},
        {"empty [%s]", {""}, "empty []"},
        {"", {"x"}, ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(format(c.fmt, c.args), c.expected) << c.fmt;
    }
}

TEST(MessageFormat, BoundedByTheField)
{
    std::string longArg(3000, 'a');
    // A 1000-byte field holds 999 bytes plus the terminator, which is "x" and 998 'a'; the 'y' is
    // cut.
    EXPECT_EQ(format("x%sy", {longArg}), "x" + std::string(998, 'a'));
    EXPECT_EQ(format("abcdef", {}, 4), "abc");
    // A UTF-8 character is never cut in half: "é" is two bytes.
    EXPECT_EQ(format("ab\xc3\xa9", {}, 4), "ab");
    // "a" plus a three-byte character needs 5 bytes with the terminator, so the character is
    // dropped in a field of 4 and fits in a field of 5.
    EXPECT_EQ(format("a\xe4\xbc\xa0", {}, 4), "a");
    EXPECT_EQ(format("a\xe4\xbc\xa0", {}, 5), "a\xe4\xbc\xa0");
}

TEST(MessageFormat, CopyFieldCutsAndTerminates)
{
    std::array<char, 8> field;
    field.fill('X');
    // The return value is the number of bytes copied: 7 in an 8-byte field, leaving one byte for
    // the terminator.
    EXPECT_EQ(copyField(field.data(), field.size(), "0123456789"), 7u);
    EXPECT_STREQ(field.data(), "0123456");
    EXPECT_EQ(copyField(field.data(), field.size(), "ok"), 2u);
    EXPECT_STREQ(field.data(), "ok");
}

} // namespace
