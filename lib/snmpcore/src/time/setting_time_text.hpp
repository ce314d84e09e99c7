// What may follow the date and time of an operator's setting time, checked
// before boost.date_time reads the zone: its zone parser asserts (and
// aborts the agent) or keeps values out of range on zone strings it does
// not expect, and its input facet passes over text after the zone.
#pragma once

#include <string_view>

namespace snmpcore
{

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
