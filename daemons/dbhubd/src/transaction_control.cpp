#include "transaction_control.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace dbhub
{

namespace
{

bool isBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isLetter(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// `sql` from its first word on: blanks, "--" line comments and "/* */"
// comments skipped. Each step consumes at least one character.
std::string_view fromFirstWord(std::string_view sql)
{
    while (!sql.empty())
    {
        if (isBlank(sql.front()))
        {
            sql.remove_prefix(1);
        }
        else if (sql.starts_with("--"))
        {
            auto end = sql.find('\n');
            sql.remove_prefix(end == std::string_view::npos ? sql.size()
                                                            : end + 1);
        }
        else if (sql.starts_with("/*"))
        {
            auto end = sql.find("*/", 2);
            sql.remove_prefix(end == std::string_view::npos ? sql.size()
                                                            : end + 2);
        }
        else
        {
            break;
        }
    }
    return sql;
}

bool sameWord(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

} // namespace

bool controlsTransactions(std::string_view sql)
{
    constexpr std::array<std::string_view, 7> words = {
        "VACUUM", "BEGIN", "COMMIT", "END", "ROLLBACK", "SAVEPOINT", "RELEASE"};
    sql = fromFirstWord(sql);
    const std::string_view first(sql.begin(),
                                 std::ranges::find_if_not(sql, isLetter));
    return std::ranges::any_of(words, [first](std::string_view word) {
        return sameWord(first, word);
    });
}

} // namespace dbhub
