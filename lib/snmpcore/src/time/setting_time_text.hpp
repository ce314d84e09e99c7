// The form of an operator's setting time, checked before boost.date_time
// reads it: its zone parser asserts (and aborts the agent) or keeps values
// out of range on zone strings it does not expect, and its input facet
// passes over text it does not match.
#pragma once

#include <string_view>

namespace snmpcore
{

// True for "YYYY-MM-DD", or that followed by " hh:mm:ss" with an optional
// fraction (".digits") and an optional " ZONE", and nothing after them.
// ZONE is a POSIX time-zone string:
//   std [offset [dst [offset] ,date[/time],date[/time]]]
// std and dst are 3 or more letters; offset is [+-]hh[:mm[:ss]] (hh up
// to 24); a date is Jn (1-365), n (0-365) or Mm.w.d (m 1-12, w 1-5, d 0-6);
// both dates of a rule take the same one of these forms; a time is
// hh[:mm[:ss]].
bool isSettingTimeText(std::string_view text);

} // namespace snmpcore
