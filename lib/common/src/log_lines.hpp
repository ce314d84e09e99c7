// Writing finished log lines: to syslog (with the TARNEL_LOG_CAPTURE copy)
// and to a capture file. The texts are written as they stand: callers
// escape.
#pragma once

#include <string>

namespace tarnel::detail
{

void writeSyslogLine(int priority, const std::string& text);

// Appends `line` (ending in a newline) to the file at `path` in one write,
// which keeps lines whole between processes. Failures are ignored.
void appendCaptureLine(const char* path, const std::string& line);

} // namespace tarnel::detail
