// The checks of an operator's setting time that boost.date_time does not
// make. Its input facet rolls a field out of range over into the next
// ("99:99:99" is four days later), and its zone parser asserts (and aborts
// the agent) or keeps values out of range on zone strings it does not
// expect.
#pragma once

#include <string_view>

namespace snmpcore
{

// True when no field of `dateTime`, the date and time as the input facet
// read them from the front of a setting text, is out of range. Read as the
// facet reads them: blanks, a 4-digit year, any one character, blanks and
// a 1- or 2-digit month (1-12), any one character, blanks and a 2-digit
// day (1 to the last day of that month: February 29 only in a leap year),
// any one character, 2-digit hour (0-23, or 24 when the minute, second and
// fraction are 0: the next day's first instant), any one character,
// 2-digit minute (0-59), any one character, 2-digit second (0-60), then
// nothing or "." and digits. The text may end after any field or
// character, as the facet stops there without failing ("2019" is
// 2019-01-01 00:00:00).
bool isSettingDateTime(std::string_view dateTime);

// True when `tail`, what follows the date and time in a setting text,
// holds no zone or a ZONE of the form below. Read as the facet reads it:
// blanks, then the zone up to the next blank; what follows the zone is not
// read. ZONE is a POSIX time-zone string:
//   std [offset [dst [offset] ,date[/time],date[/time]]]
// std and dst are letters, 1 or more (std may be left out before an
// offset, as in "-8"); offset is [+-]h[h][:m[m][:s[s]]] (hours up to 24,
// minutes and seconds up to 59); a date is Jn (1-365), n (0-365) or Mm.w.d
// (m 1-12, w 1-5, d 0-6); both dates of a rule take the same one of these
// forms; a time is written as an offset without its sign. After a zone
// without dst, and after the second date, a "," and anything else may
// follow: the zone parser does not read it ("CST-8," or
// "EST5EDT,M3.2.0,M11.1.0,x").
bool isSettingTimeTail(std::string_view tail);

} // namespace snmpcore
