#include "tarnel/syslog_sink.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" void tarnel_vsyslog(int priority, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    vsyslog(priority, format, args);

    const char* capture = secure_getenv("TARNEL_LOG_CAPTURE");
    if (capture == nullptr || *capture == '\0')
    {
        va_end(copy);
        return;
    }
    char text[2048];
    int n = vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    if (n < 0)
    {
        return;
    }
    std::string line = std::to_string(priority) + " " + text;
    if (line.empty() || line.back() != '\n')
    {
        line.push_back('\n');
    }
    int fd = open(capture, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        return;
    }
    // One write per line keeps lines whole between processes.
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

extern "C" void tarnel_syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    tarnel_vsyslog(priority, format, args);
    va_end(args);
}
