// The checks of an operator's setting time that boost.date_time does not
// make. Its input facet rolls a field out of range over into the next
// ("99:99:99" is four days later) and stops early without failing when the
// text ends ("2019" is 2019-01-01); its zone parser asserts (and aborts the
// agent) or keeps values out of range on zone strings it does not expect,
// and the facet passes over text after the zone.
#pragma once

#include <string_view>

namespace snmpcore
{

// True when `dateTime`, the date and time as the input facet read them
// from the front of a setting text, holds every field up to the seconds
// and each is in range. Read as the facet reads them: blanks, a 4-digit
// year, any one character, blanks and a 1- or 2-digit month (1-12), any
// one character, blanks and a 2-digit day (1 to the last day of that
// month: February 29 only in a leap year), any one character, 2-digit
// hour (0-23), any one character, 2-digit minute (0-59), any one
// character, 2-digit second (0-59), then nothing or "." and digits.
bool isSettingDateTime(std::string_view dateTime);

// True for nothing, or " " and a ZONE with nothing after it. ZONE is a
// POSIX time-zone string:
//   std [offset [dst [offset] ,date[/time],date[/time]]]
// std and dst are letters, 1 or more (std may be left out before an
// offset, as in "-8"); offset is [+-]hh[:mm[:ss]] (hh up
// to 24); a date is Jn (1-365), n (0-365) or Mm.w.d (m 1-12, w 1-5, d 0-6);
// both dates of a rule take the same one of these forms; a time is
// hh[:mm[:ss]].
bool isSettingTimeTail(std::string_view tail);

} // namespace snmpcore
