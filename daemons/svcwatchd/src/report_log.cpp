/*
 * Reports a restarted unit twice: as an error-level journal entry carrying the transaction id and
 * device name, then by running busctl to call CommitWithLvl on the logging service with the same
 * id, the message name and level 2. busctl is spawned directly, not through a shell, with its
 * stdout sent to /dev/null, and the caller blocks until it exits.
 */
#include "report_log.h"

#include "tarnel/log.h"
#include "tarnel/logging.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <source_location>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace
{

constexpr const char* eventMessage = "xyz.openbmc_project.Hw.Error.Presence";
constexpr const char* eventLevel = "2";

// Runs busctl with `argv` (found on PATH), its output discarded, and waits
// for it.
void runBusctl(const char* const argv[])
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
    {
        return;
    }
    // Only stdout is redirected; stderr stays the daemon's own.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0]; its error comes back as the return value, not in
    // errno.
    int r = posix_spawnp(&pid, argv[0], &actions, nullptr,
                         const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
    {
        TARNEL_LOG("Run busctl failed: %s\n", std::strerror(r));
        return;
    }
    int status = 0;
    // Retried on EINTR so the child is always reaped; its exit status is not examined.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {}
}

} // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the C header's names
void report_log(int transaction_id, const char* device_name)
{
    // One string serves both the journal field and the busctl argument: 1991 becomes "1991".
    const std::string id = std::to_string(transaction_id);
    // The event names its function "report_log", not the signature.
    tarnel::logging::send(tarnel::logging::level::ERR, eventMessage,
                          std::source_location::current(), __func__,
                          {"TRANSACTION_ID=" + id, "HW_DEV_NAME=SERVICE",
                           std::string("CALLOUT_DEVICE_PATH=") + device_name});

    // Signature "tsu" makes busctl parse "1991" as a uint64, the message as a string and "2" as a
    // uint32; the array ends in nullptr as posix_spawnp requires.
    const char* const argv[] = {
        "busctl",
        "call",
        "xyz.openbmc_project.Logging",
        "/xyz/openbmc_project/logging/internal/manager",
        "xyz.openbmc_project.Logging.Internal.Manager",
        "CommitWithLvl",
        "tsu",
        id.c_str(),
        eventMessage,
        eventLevel,
        nullptr,
    };
    runBusctl(argv);
}
