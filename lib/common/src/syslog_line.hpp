// One finished syslog line to syslog and, with TARNEL_LOG_CAPTURE set, to
// the capture file. The text is written as it stands: callers escape.
#pragma once

#include <string>

namespace tarnel::detail
{

void writeSyslogLine(int priority, const std::string& text);

} // namespace tarnel::detail
