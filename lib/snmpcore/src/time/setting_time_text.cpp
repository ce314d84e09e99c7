#include "setting_time_text.hpp"

#include <cstddef>
#include <iterator>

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

    // A zone name: one letter or more.
    bool name()
    {
        const std::size_t start = pos_;
        while (!atEnd() && isLetter(text_[pos_]))
        {
            ++pos_;
        }
        return pos_ > start;
    }

private:
    static bool isDigit(char c)
    {
        return c >= '0' && c <= '9';
    }
    static bool isLetter(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    std::string_view text_;
    std::size_t pos_ = 0;
};

// hh[:m[m][:s[s]]], as the zone string writes an offset or a rule's time.
bool zoneTime(Reader& in)
{
    if (!in.number(1, 2, 24))
    {
        return false;
    }
    for (int part = 0; part < 2 && in.skip(':'); ++part)
    {
        if (!in.number(1, 2, 59))
        {
            return false;
        }
    }
    return true;
}

// The zone parser reads the zone's fields up to a ",": what follows the
// last field it reads is not read.
bool unreadRest(Reader& in)
{
    if (!in.skip(','))
    {
        return false;
    }
    while (in.skipAny())
    {}
    return true;
}

bool offset(Reader& in)
{
    if (!in.skip('+'))
    {
        in.skip('-');
    }
    return zoneTime(in);
}

// Jn, n or Mm.w.d, then an optional /time. `kind` is the first letter of
// the form ('J', 'M' or '0' for n); both dates of a rule take the same
// form, as the zone parser reads the second in the form of the first.
bool ruleDate(Reader& in, char kind)
{
    if (in.next('J') != (kind == 'J') || in.next('M') != (kind == 'M'))
    {
        return false;
    }
    bool read = false;
    if (in.skip('J'))
    {
        unsigned day = 0;
        read = in.number(1, 3, 365, day) && day >= 1;
    }
    else if (in.skip('M'))
    {
        unsigned month = 0;
        unsigned week = 0;
        read = in.number(1, 2, 12, month) && month >= 1 && in.skip('.') &&
               in.number(1, 1, 5, week) && week >= 1 && in.skip('.') &&
               in.number(1, 1, 6);
    }
    else
    {
        read = in.number(1, 3, 365);
    }
    return read && (!in.skip('/') || zoneTime(in));
}

bool zone(Reader& in)
{
    // The standard time's name may be left out before an offset.
    const bool named = in.name();
    if (in.atEnd())
    {
        return named;
    }
    if (named && unreadRest(in))
    {
        return true;
    }
    if (!offset(in))
    {
        return false;
    }
    if (in.atEnd() || unreadRest(in))
    {
        return true;
    }
    // Daylight saving time: its name, its offset and when it starts and
    // ends.
    if (!in.name())
    {
        return false;
    }
    if (!in.next(',') && !offset(in))
    {
        return false;
    }
    if (!in.skip(','))
    {
        return false;
    }
    const char kind = in.next('J') ? 'J' : in.next('M') ? 'M' : '0';
    return ruleDate(in, kind) && in.skip(',') && ruleDate(in, kind) &&
           (in.atEnd() || unreadRest(in));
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
    if (start == end)
    {
        return true; // no zone
    }
    Reader in(tail.substr(start, end - start));
    return zone(in) && in.atEnd();
}

} // namespace snmpcore
