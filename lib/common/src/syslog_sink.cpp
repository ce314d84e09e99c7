/*
 * Sends formatted log text to syslog and, while TARNEL_LOG_CAPTURE names a file, also appends each
 * line to that file prefixed by its priority. The C entry points format their text through
 * formatLogText and pass it to writeSyslogLine.
 */
#include "tarnel/syslog_sink.h"

#include "log_lines.hpp"
#include "tarnel/log_text.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace tarnel::detail
{

void writeSyslogLine(int priority, const std::string& text)
{
    // The "%s" format keeps the text from being read as a format itself.
    syslog(priority, "%s", text.c_str());

    const char* capture = secure_getenv("TARNEL_LOG_CAPTURE");
    if (capture == nullptr || *capture == '\0')
    {
        return;
    }
    // For example, priority 3 and text "disk failed" give "3 disk failed\n". line is never empty
    // here, so back() is valid.
    std::string line = std::to_string(priority) + " " + text;
    if (line.back() != '\n')
    {
        line.push_back('\n');
    }
    appendCaptureLine(capture, line);
}

void appendCaptureLine(const char* path, const std::string& line)
{
    // The file is opened and closed for every line. If the open or the write fails, the line is
    // silently dropped.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return;
    }
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

} // namespace tarnel::detail

extern "C" void tarnel_vsyslog(int priority, const char* format, va_list args)
{
    tarnel::detail::writeSyslogLine(priority,
                                    tarnel::formatLogText(format, args));
}

extern "C" void tarnel_syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    tarnel_vsyslog(priority, format, args);
    va_end(args);
}
