// Plain SQL names: what may go into SQL text unquoted.
#include "tarnel/sql_name.hpp"

#include <gtest/gtest.h>
#include <string>

namespace
{

// Each accepted row holds only letters, digits and underscores, and none starts with a digit; the
// rejected rows add an empty name, a dot, quotes, punctuation, control bytes and bytes outside
// ASCII.
TEST(PlainSqlName, table)
{
    using namespace std::string_literals;
    struct Case
    {
        std::string name;
        bool plain;
    };
    const Case cases[] = {
        {"t", true},
        {"_", true},
        {"tbl_raid", true},
        {"Disk2", true},
        {"_9", true},
        {"", false},
        {"9t", false},
        {"main.t", false},
        {"t; drop table t", false},
        {"t--", false},
        {"\"t\"", false},
        {"t\n", false},
        {"t\0x"s, false},
        {"caf\xc3\xa9", false},
        {"\xff", false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(tarnel::isPlainSqlName(c.name), c.plain)
            << "name '" << c.name << "'";
    }
    // Compiling this shows that isPlainSqlName can be used in constant expressions.
    static_assert(tarnel::isPlainSqlName("tbl_disk"));
}

} // namespace
