// Hex dumps, file locks, directory creation and the shell-command runner.
#include "tarnel/base_func.h"

#include "base/file_lock.hpp"
#include "base/folder_walk.hpp"
#include "tarnel/log.h"
#include "tarnel/log_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// A write lock through fcntl needs a descriptor open for writing, and O_CREAT lets the first taker
// make the file.
constexpr int lockOpenFlags = O_RDWR | O_CREAT;

// dirname() may change its argument, so it works on a copy: "/run/lock/x/f" gives "/run/lock/x",
// and a bare name gives ".".
std::string parentOf(const std::string& path)
{
    std::string copy = path;
    return dirname(copy.data());
}

// Each format takes the two tags and then the command; nullptr for any other exit code means
// nothing is printed.
const char* exitStatusText(int status)
{
    switch (status)
    {
        case 1:
            return "fun info: %s:%s, cmd %s Universal unknown error!";
        case 2:
            return "fun info: %s:%s, cmd %s Misuse of shell commands!";
        case 126:
            return "fun info: %s:%s, cmd %s Command not executable!";
        case 127:
            return "fun info: %s:%s, cmd %s can't find command!";
        case 128:
            return "fun info: %s:%s, cmd %s Invalid exit parameter!";
        case 130:
            return "fun info: %s:%s, cmd %s command killed by ctrl+c!";
        case 255:
            return "fun info: %s:%s, cmd %s Exit status code is out of "
                   "bounds!";
        default:
            return nullptr;
    }
}

} // namespace

extern "C"
{
void debug_show_buffer(const char* title, const uint8_t* buf, unsigned len)
{
    // Each byte becomes two hex digits and a space, plus the terminator: 4 bytes need 13 chars, as
    // in "0A FF 00 12 ".
    const size_t size = static_cast<size_t>(len) * 3 + 1;
    auto* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr)
    {
        return;
    }
    const auto pid = static_cast<unsigned>(getpid());
    tarnel_syslog(TARNEL_LOG_PRIO, "[%u] %s, length %u\n", pid,
                  title != nullptr ? title : "", len);
    static const char digits[] = "0123456789ABCDEF";
    size_t pos = 0;
    // A null buffer logs an empty dump line after the header.
    for (unsigned i = 0; buf != nullptr && i < len; ++i)
    {
        text[pos++] = digits[buf[i] >> 4];
        text[pos++] = digits[buf[i] & 0x0f];
        text[pos++] = ' ';
    }
    text[pos] = '\0';
    tarnel_syslog(TARNEL_LOG_PRIO, "[%u] %s\n", pid, text);
    std::free(text);
}

int file_sem_take(const char* lockpath, int null_ok)
{
    if (lockpath == nullptr)
    {
        // With null_ok a null path yields 0, which file_sem_give() treats as nothing to release.
        return null_ok != 0 ? 0 : -1;
    }
    int fd = tarnel::detail::openLockFile(lockpath, lockOpenFlags);
    if (fd < 0)
    {
        return -1;
    }
    // F_SETLKW blocks until the lock is granted. On failure the descriptor is closed so none is
    // leaked.
    if (tarnel::detail::lockWholeFile(fd, F_WRLCK) < 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

int file_sem_give(int fd)
{
    // Descriptors below 3 (the standard streams, or the 0 from a null path) are left alone.
    if (fd < 3)
    {
        return 0;
    }
    // The unlock result is ignored because closing the descriptor releases the process's locks on
    // the file anyway.
    tarnel::detail::lockWholeFile(fd, F_UNLCK);
    close(fd);
    return 0;
}

void create_dir(const char* path, mode_t mode)
{
    if (path == nullptr || *path == '\0')
    {
        return;
    }
    // The checked walk of the lock files: nothing is made in or through a
    // folder or link another user put in a world-writable folder.
    tarnel::detail::Folder made;
    const tarnel::detail::WalkRules rules{.create = true, .mode = mode};
    // Only the parent of `path` is made: "/run/lock/x/f" creates /run/lock/x, never a folder named
    // f.
    tarnel::detail::walkToFolder(parentOf(path), rules, made);
}

void void_system(const char* tag1, const char* tag2, const char* cmd)
{
    if (cmd == nullptr)
    {
        tarnel_print_text(stdout, "void_system: no command given\n");
        std::fflush(stdout);
        return;
    }
    const int status = std::system(cmd);
    // -1 means no child could be created or its status could not be collected.
    if (status == -1)
    {
        tarnel_print_text(stdout, "create sub process failed!");
        std::fflush(stdout);
        return;
    }
    if (WIFSIGNALED(status))
    {
        tarnel_print_text(stdout, "abnormal termination,signal %s\n", "");
        std::fflush(stdout);
        return;
    }
    // The tags are cut to 63 characters before they are formatted.
    char t1[64];
    char t2[64];
    std::snprintf(t1, sizeof(t1), "%s", tag1 != nullptr ? tag1 : "unknown");
    std::snprintf(t2, sizeof(t2), "%s", tag2 != nullptr ? tag2 : "unknown");
    // Only a normal exit reaches the status table.
    if (!WIFEXITED(status))
    {
        return;
    }
    // Exit 0 and codes outside the table print nothing. 127 prints "can't find command" with both
    // tags and the command.
    const char* format = exitStatusText(WEXITSTATUS(status));
    if (format != nullptr)
    {
        tarnel_print_text(stdout, format, t1, t2, cmd);
        std::fflush(stdout);
    }
}

} // extern "C"
