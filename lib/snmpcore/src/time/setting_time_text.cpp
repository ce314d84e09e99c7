#include "setting_time_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

namespace snmpcore
{
namespace
{

// What the facet skips before the year, month, day and zone (isspace of
// the C locale).
bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the text from the front; every read moves past what it matched and
// leaves the position alone when it fails.
class Reader
{
public:
    explicit Reader(std::string_view text) : text_(text)
    {}

    bool atEnd() const
    {
        return pos_ == text_.size();
    }
    bool next(char c) const
    {
        return !atEnd() && text_[pos_] == c;
    }
    bool nextIsDigit() const
    {
        return !atEnd() && isDigit(text_[pos_]);
    }

    bool skip(char c)
    {
        if (!next(c))
        {
            return false;
        }
        ++pos_;
        return true;
    }
    // One character, whatever it is.
    bool skipAny()
    {
        if (atEnd())
        {
            return false;
        }
        ++pos_;
        return true;
    }
    void skipBlanks()
    {
        while (!atEnd() && isBlank(text_[pos_]))
        {
            ++pos_;
        }
    }

    // `least` to `most` decimal digits whose value is at most `max`.
    bool number(std::size_t least, std::size_t most, unsigned max,
                unsigned& value)
    {
        std::size_t end = pos_;
        unsigned read = 0;
        while (end < text_.size() && end - pos_ < most && isDigit(text_[end]))
        {
            read = read * 10 + static_cast<unsigned>(text_[end] - '0');
            ++end;
        }
        if (end - pos_ < least || read > max)
        {
            return false;
        }
        pos_ = end;
        value = read;
        return true;
    }
    bool number(std::size_t least, std::size_t most, unsigned max = ~0U)
    {
        unsigned ignored = 0;
        return number(least, most, max, ignored);
    }

private:
    static bool isDigit(char c)
    {
        return c >= '0' && c <= '9';
    }
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The zone parser's reading of a POSIX zone string (boost.date_time's
// posix_time_zone), step by step as it reads it, to find what it must not
// be given: where it reads past the last piece of a field (an assertion, or
// undefined behaviour without one) and where the value it takes for a field
// is not the one written (carried into the next unit, wrapped or clamped).
// What it refuses by an exception it catches itself is left to it.

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The pieces of `text` between any of `separators`, empty pieces dropped, as
// boost's char_separator gives them.
std::vector<std::string_view> pieces(std::string_view text,
                                     std::string_view separators)
{
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start < text.size())
    {
        const std::size_t end =
            std::min(text.find_first_of(separators, start), text.size());
        if (end > start)
        {
            found.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return found;
}

// A whole number as boost::lexical_cast reads one: a sign or none, then
// digits only (the value saturates; a number too large for its type is an
// exception of the cast).
struct Number
{
    bool negative = false;
    std::uint64_t value = 0;
};

std::optional<Number> number(std::string_view text)
{
    Number read;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        read.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
    {
        return std::nullopt;
    }
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        read.value = std::min<std::uint64_t>(
            read.value * 10 + static_cast<unsigned>(c - '0'), 1U << 31);
    }
    return read;
}

// False when `text` is a number outside least..most: its value would not be
// the one written. An unsigned field takes a negative number wrapped.
bool isKeptOrNoNumber(std::string_view text, std::int64_t least,
                      std::int64_t most)
{
    const std::optional<Number> read = number(text);
    if (!read)
    {
        return true; // the cast's exception
    }
    const std::int64_t value = read->negative
                                   ? -static_cast<std::int64_t>(read->value)
                                   : static_cast<std::int64_t>(read->value);
    return value >= least && value <= most;
}

// False when `text`, read as an unsigned short, is not a number at all or
// one outside least..most. Boost 1.74's cast to unsigned short multiplies
// in int before it checks the digit: a character below '0' followed by
// five digits ("'12345") overflows int, undefined behaviour. A number is
// read soundly; anything else the cast refuses, so the facet fails too.
bool isKeptShort(std::string_view text, std::int64_t least, std::int64_t most)
{
    return number(text) && isKeptOrNoNumber(text, least, most);
}

// An offset or a time: [-]h[:m[:s[.f]]], the pieces between any of "-:,.";
// minutes and seconds from 60 on would be carried into the next unit. The
// hours are checked by the parser, the fraction is cut to its precision,
// further pieces are not read.
bool isKeptDuration(std::string_view text)
{
    const std::vector<std::string_view> parts = pieces(text, "-:,.");
    for (std::size_t i = 1; i < std::min<std::size_t>(parts.size(), 3); ++i)
    {
        if (!isKeptShort(parts[i], 0, 59))
        {
            return false;
        }
    }
    return true;
}

// Mm.w.d: the pieces between any of "M.", at least three (the parser reads
// three, past the last one there is). A week outside 1-5 is taken as
// another (0 as the first; 6 and 7 run into the next month; from 8 on it
// is no week at all); a month or day written negative wraps.
bool isKeptWeekDate(std::string_view text)
{
    const std::vector<std::string_view> parts = pieces(text, "M.");
    return parts.size() >= 3 && isKeptShort(parts[0], 0, 0xFFFF) &&
           isKeptShort(parts[1], 1, 5) && isKeptShort(parts[2], 0, 0xFFFF);
}

// A rule's start and end, each a date and an optional "/time" (further
// pieces between "/" are not read). The first character of the start
// decides the form of both: 'M' a week date, 'J' a day 1-365 of a year
// without February 29 (the parser takes the end's first character for a
// 'J', whatever it is), anything else a day 0-365 counted from 0. Days
// beyond run past December (wrapping the month) or are clamped.
bool isKeptRule(std::string_view start, std::string_view end)
{
    const std::vector<std::string_view> first = pieces(start, "/");
    const std::vector<std::string_view> last = pieces(end, "/");
    if (first.empty() || last.empty())
    {
        return false; // no date: read past the last piece
    }
    bool dates = false;
    switch (first[0].front())
    {
        case 'M':
            dates = isKeptWeekDate(first[0]) && isKeptWeekDate(last[0]);
            break;
        case 'J':
            dates = isKeptOrNoNumber(first[0].substr(1), 1, 365) &&
                    isKeptOrNoNumber(last[0].substr(1), 1, 365);
            break;
        default:
            dates = isKeptOrNoNumber(first[0], 0, 365) &&
                    isKeptOrNoNumber(last[0], 0, 365);
            break;
    }
    return dates && (first.size() < 2 || isKeptDuration(first[1])) &&
           (last.size() < 2 || isKeptDuration(last[1]));
}

// std offset [dst [offset]],start[/time],end[/time]: the pieces between
// ","; in the first, the names are runs of letters and the offsets the runs
// of anything else between them (what follows the daylight offset is not
// read); after a zone without daylight time and after the end, nothing is
// read.
bool isKeptZone(std::string_view zone)
{
    // The parser asks isalpha (and the facet isspace) of every character:
    // a negative char is undefined behaviour.
    for (const char c : zone)
    {
        if (static_cast<unsigned char>(c) >= 0x80)
        {
            return false;
        }
    }
    const std::vector<std::string_view> fields = pieces(zone, ",");
    if (fields.empty())
    {
        return true; // no name: the parser refuses it
    }
    const std::string_view names = fields[0];
    std::size_t at = 0;
    bool daylight = false;
    // Standard name, offset, daylight name, daylight offset.
    for (int run = 0; run < 4 && at < names.size(); ++run)
    {
        const bool letters = run % 2 == 0;
        const std::size_t from = at;
        while (at < names.size() && isLetter(names[at]) == letters)
        {
            ++at;
        }
        if (!letters && !isKeptDuration(names.substr(from, at - from)))
        {
            return false;
        }
        daylight = daylight || run == 2;
    }
    if (!daylight || fields.size() < 3)
    {
        return true; // no rule to read, or the parser refuses the missing one
    }
    return isKeptRule(fields[1], fields[2]);
}

unsigned daysInMonth(unsigned year, unsigned month)
{
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30,
                                 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

bool isSettingDateTime(std::string_view dateTime)
{
    struct Field
    {
        bool blanksBefore;
        std::size_t leastDigits;
        std::size_t mostDigits;
        unsigned least;
        unsigned most; // the day's is its month's last
    };
    // Year, month, day, hour (24 only as 24:00:00, the end of the day),
    // minute, second (60 is a leap second).
    constexpr Field fields[] = {{true, 4, 4, 0, 9999}, {true, 1, 2, 1, 12},
                                {true, 2, 2, 1, 31},   {false, 2, 2, 0, 24},
                                {false, 2, 2, 0, 59},  {false, 2, 2, 0, 60}};
    constexpr std::size_t year = 0;
    constexpr std::size_t month = 1;
    constexpr std::size_t day = 2;
    constexpr std::size_t hour = 3;
    unsigned values[std::size(fields)] = {};
    Reader in(dateTime);
    bool fraction = false; // a fraction with a digit other than 0
    for (std::size_t i = 0; i < std::size(fields); ++i)
    {
        const Field& field = fields[i];
        // The character between two fields, whatever it is; where the
        // text ends the facet stops without failing.
        if (i > 0 && !in.skipAny())
        {
            break;
        }
        if (field.blanksBefore)
        {
            in.skipBlanks();
        }
        if (in.atEnd())
        {
            break;
        }
        const unsigned most =
            i == day ? daysInMonth(values[year], values[month]) : field.most;
        if (!in.number(field.leastDigits, field.mostDigits, most, values[i]) ||
            values[i] < field.least)
        {
            return false;
        }
        if (i + 1 == std::size(fields) && in.skip('.'))
        {
            while (in.nextIsDigit())
            {
                fraction = fraction || !in.next('0');
                in.skipAny();
            }
        }
    }
    if (!in.atEnd())
    {
        return false;
    }
    // Hour 24 is the next day's first instant, nothing later.
    return values[hour] < 24 ||
           (values[hour + 1] == 0 && values[hour + 2] == 0 && !fraction);
}

bool isSettingTimeTail(std::string_view tail)
{
    // The zone follows blanks (the format's " " after the fraction takes
    // no character of its own).
    std::size_t start = 0;
    while (start < tail.size() && isBlank(tail[start]))
    {
        ++start;
    }
    std::size_t end = start;
    while (end < tail.size() && !isBlank(tail[end]))
    {
        ++end;
    }
    return start == end || isKeptZone(tail.substr(start, end - start));
}

} // namespace snmpcore
