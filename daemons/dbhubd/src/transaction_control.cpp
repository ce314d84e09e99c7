/*
 * Picks how a permanent statement runs from its first word. fromFirstWord skips what SQLite skips
 * before a statement. firstWordIsOneOf takes the run of letters that follows and compares it with
 * a list of words, ignoring case. permanentRoute tries the fileFirst words before the mirrorFirst
 * ones and leaves write for anything else.
 */
#include "transaction_control.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace dbhub
{

namespace
{

bool isBlank(char c)
{
    // The cast keeps a char above 127 from reaching isspace as a negative value, which isspace
    // does not accept.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isLetter(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// `sql` from its first word on: blanks, "--" line comments, "/* */"
// comments and the ";" of empty statements skipped, as SQLite skips them
// before the statement it prepares. Each step consumes at least one
// character.
std::string_view fromFirstWord(std::string_view sql)
{
    while (!sql.empty())
    {
        if (isBlank(sql.front()) || sql.front() == ';')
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

bool firstWordIsOneOf(std::string_view sql,
                      std::initializer_list<std::string_view> words)
{
    sql = fromFirstWord(sql);
    // The first word is the leading run of letters, so "ROLLBACK TO x" gives ROLLBACK. Text that
    // starts with "(" or a digit gives an empty word, which matches no list and so routes as
    // write.
    const std::string_view first(sql.begin(),
                                 std::ranges::find_if_not(sql, isLetter));
    return std::ranges::any_of(words, [first](std::string_view word) {
        return sameWord(first, word);
    });
}

} // namespace

PermanentRoute permanentRoute(std::string_view sql)
{
    if (firstWordIsOneOf(sql, {"COMMIT", "END", "RELEASE", "ROLLBACK"}))
    {
        return PermanentRoute::fileFirst;
    }
    if (firstWordIsOneOf(sql, {"BEGIN", "SAVEPOINT", "PRAGMA", "VACUUM"}))
    {
        return PermanentRoute::mirrorFirst;
    }
    return PermanentRoute::write;
}

} // namespace dbhub
