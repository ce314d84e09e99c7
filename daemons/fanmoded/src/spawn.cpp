/*
 * Starts a program with posix_spawnp, passing the strings as argv unchanged, then blocks until it
 * ends.
 */
#include "spawn.hpp"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fanmoded
{

int runProgram(const std::vector<std::string>& argv)
{
    if (argv.empty())
    {
        return -1;
    }
    std::vector<char*> args;
    for (const auto& a : argv)
    {
        // posix_spawnp wants non-const pointers. These point into argv, which outlives the call.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp reports a failed exec as its own result.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) !=
        0)
    {
        return -1;
    }
    int status = 0;
    // Interrupted waits are retried; any other wait error gives -1.
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            return -1;
        }
    }
    // This is the raw wait status, so a failing exit is not -1.
    return status;
}

} // namespace fanmoded
