#include "session_kill.hpp"

#include "tarnel/root_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace shellsess
{

namespace
{

// The controlling terminal's device number, field 7 of /proc/<pid>/stat
// (the command name in field 2 may hold spaces and parentheses).
bool controllingTerminal(const std::string& statPath, dev_t& tty)
{
    std::ifstream in(statPath);
    std::string text((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos)
    {
        return false;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    long long ppid = 0;
    long long pgrp = 0;
    long long session = 0;
    long long ttyNr = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr))
    {
        return false;
    }
    tty = static_cast<dev_t>(ttyNr);
    return true;
}

// Whether sysfs puts the character device `number` in the tty class: its
// `subsystem` link leads to .../class/tty. Every tty driver registers its
// devices there, whatever their major (a SoC UART, a USB gadget's dynamic
// one); other devices (the null device: class mem) lead elsewhere.
bool inTtyClass(dev_t number)
{
    const std::string link =
        tarnel::rootPath("/sys/dev/char/" + std::to_string(major(number)) +
                         ":" + std::to_string(minor(number)) + "/subsystem");
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
    {
        return false;
    }
    const std::string_view subsystem(target, static_cast<size_t>(n));
    return subsystem == "class/tty" || subsystem.ends_with("/class/tty");
}

// A terminal a login session runs on, as the kernel tells it: a
// pseudo-terminal slave (a character device on a devpts file system, which
// sysfs does not list) or a character device in sysfs's tty class
// (consoles, serial ports of any driver). Not /dev/tty nor /dev/ptmx (5:0
// and 5:2, which stand for no one terminal), and nothing that is no
// character device.
bool isTerminalDevice(const std::string& path, const struct stat& st)
{
    if (!S_ISCHR(st.st_mode) || st.st_rdev == makedev(5, 0) ||
        st.st_rdev == makedev(5, 2))
    {
        return false;
    }
    struct statfs fs
    {};
    if (statfs(path.c_str(), &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC)
    {
        return true;
    }
    return inTtyClass(st.st_rdev);
}

bool hasOpen(const std::string& fdDir, const std::string& device)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(fdDir.c_str()), closedir);
    if (!dir)
    {
        return false;
    }
    while (const dirent* entry = readdir(dir.get()))
    {
        char target[4096];
        std::string link = fdDir + "/" + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == device)
        {
            return true;
        }
    }
    return false;
}

} // namespace

KillCheck checkKill(const SessionRecord& record, const std::string& procRoot,
                    const std::string& devRoot)
{
    if (record.pid <= 1 || record.pid == getpid())
    {
        return KillCheck::Refused;
    }
    std::string proc = procRoot + "/" + std::to_string(record.pid);
    struct stat st
    {};
    if (stat(proc.c_str(), &st) != 0)
    {
        return KillCheck::Gone;
    }
    // A line naming anything but a device right under /dev matches nothing.
    if (record.line.empty() || record.line.find("..") != std::string::npos)
    {
        return KillCheck::Gone;
    }
    // Only a terminal ties a process to the session: every daemon holds
    // /dev/null open, and a record naming it must kill none of them.
    std::string device = devRoot + "/" + record.line;
    struct stat dev
    {};
    if (stat(device.c_str(), &dev) != 0 || !isTerminalDevice(device, dev))
    {
        return KillCheck::Gone;
    }
    dev_t tty = 0;
    if (controllingTerminal(proc + "/stat", tty) && tty != 0 &&
        tty == dev.st_rdev)
    {
        return KillCheck::Kill;
    }
    return hasOpen(proc + "/fd", device) ? KillCheck::Kill : KillCheck::Gone;
}

bool runKill(int pid, const std::string& killProgram)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string pidText = std::to_string(pid);
    const char* argv[] = {killProgram.c_str(), "-9", pidText.c_str(), nullptr};
    pid_t child = 0;
    int spawned = posix_spawn(&child, killProgram.c_str(), &actions, nullptr,
                              const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0)
    {
        close(fds[0]);
        return false;
    }
    // Its output is read line by line up to the end or an empty line, and
    // not used.
    if (FILE* out = fdopen(fds[0], "r"))
    {
        char* line = nullptr;
        size_t size = 0;
        while (getline(&line, &size, out) > 0 && std::string(line) != "\n")
        {}
        free(line);
        fclose(out);
    }
    else
    {
        close(fds[0]);
    }
    int status = 0;
    pid_t waited = 0;
    do
    {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child;
}

} // namespace shellsess
