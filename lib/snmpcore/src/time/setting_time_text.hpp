// The checks of an operator's setting time that boost.date_time does not
// make. Its input facet rolls a field out of range over into the next
// ("99:99:99" is four days later), and its zone parser asserts (and aborts
// the agent) on rules with pieces missing, or takes values out of range as
// others.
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
// holds no zone, or a zone boost.date_time's POSIX zone parser reads
// without harm. Read as the facet reads it: blanks, then the zone up to the
// next blank; what follows the zone is not read. The zone is
//   std offset [dst [offset]],start[/time],end[/time]
// read as that parser reads it: the fields between ",", empty ones
// dropped; names are runs of letters, an offset or time the run of
// anything else, its pieces between any of "-:,." (hours, minutes,
// seconds, fraction; a piece left out or empty is 0, "EST5:" is EST5);
// a start of the form Mm.w.d, Jn or n gives the end its form. False where
// the parser would read past the last piece of a rule (an assertion:
// "EST5EDT,M3.2,M11.1.0"), would ask isalpha of a byte beyond ASCII, or
// would take a value other than the one written: minutes or seconds from
// 60 on (carried into the hours), a week outside 1-5, a Jn day outside
// 1-365, an n day outside 0-365, an unsigned field written negative; also
// where a minutes, seconds or Mm.w.d piece is not a number (a sign and
// digits), as the cast to unsigned short overflows int on some ("'12345"):
// the parser refuses the others itself. What
// it refuses itself (an offset or time out of its range, a month 13, a
// missing rule) is left to it: the facet then fails.
bool isSettingTimeTail(std::string_view tail);

} // namespace snmpcore
