/*
 * Blocks reading inotify events on one path and prints a line for each of the low twelve flags an
 * event has set. For a flag on an event with no name, meaning an event on the watched path itself,
 * it also calls `changed`. It returns on a failed init or watch, or when a read gives zero or an
 * error, and Fd then closes the descriptor.
 */
#include "utmp_watch.hpp"

#include "tarnel/log_text.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace shellsess
{

namespace
{

// Indexed by bit: entry i names the flag 1 << i, from IN_ACCESS (bit 0) to IN_MOVE_SELF (bit 11).
// Higher bits such as IN_IGNORED are never printed.
constexpr std::array<const char*, 12> flagNames = {
    "IN_ACCESS",        "IN_MODIFY", "IN_ATTRIB",      "IN_CLOSE_WRITE",
    "IN_CLOSE_NOWRITE", "IN_OPEN",   "IN_MOVED_FROM",  "IN_MOVED_TO",
    "IN_CREATE",        "IN_DELETE", "IN_DELETE_SELF", "IN_MOVE_SELF",
};

struct Fd
{
    int fd;
    ~Fd()
    {
        if (fd >= 0)
        {
            close(fd);
        }
    }
};

} // namespace

void watchFile(const std::string& path, const std::function<void()>& changed,
               uint32_t mask)
{
    Fd inotify{inotify_init1(IN_CLOEXEC)};
    if (inotify.fd < 0)
    {
        tarnel_print_text(stderr, "inotify_init failed\n");
        return;
    }
    if (inotify_add_watch(inotify.fd, path.c_str(), mask) < 0)
    {
        tarnel_print_text(stderr, "inotify_add_watch %s failed\n",
                          path.c_str());
        return;
    }
    alignas(inotify_event) char buffer[8191];
    for (;;)
    {
        ssize_t n = read(inotify.fd, buffer, sizeof buffer);
        if (n <= 0)
        {
            return;
        }
        for (ssize_t offset = 0;
             offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;)
        {
            inotify_event event;
            // memcpy reads the header without relying on the offset's alignment; the event's name
            // bytes follow the header.
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = buffer + offset + sizeof event;
            for (size_t bit = 0; bit < flagNames.size(); ++bit)
            {
                if ((event.mask & (1u << bit)) == 0)
                {
                    continue;
                }
                if (event.len > 0)
                {
                    tarnel_print_text(stdout,
                                      "file--\"%s\" event-- %s watch-- %s\n",
                                      path.c_str(), name, flagNames[bit]);
                }
                else
                {
                    tarnel_print_text(stdout, "file--\"%s\" watch %s\n",
                                      path.c_str(), flagNames[bit]);
                    // This runs once per set flag, so an event carrying two flags asks for two
                    // rescans.
                    changed();
                }
            }
            std::fflush(stdout);
            // The next event starts after the header and its len name bytes; for example, a
            // 16-byte header plus a 16-byte padded name moves the offset by 32.
            offset += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

} // namespace shellsess
