#include "testbench/sqlite_crash.hpp"

#include <csignal>
#include <filesystem>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testbench
{
namespace
{

constexpr char kInTransaction = 't';

// The child: runs the statements inside BEGIN, tells the parent on `fd`
// and waits to be killed. Never returns.
[[noreturn]] void writeUncommitted(const std::string& path,
                                   const std::string& statements, int fd)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    sqlite3* db = nullptr;
    // The smallest page cache SQLite keeps: the changes spill into the
    // database file long before the commit.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA cache_size=10; BEGIN", nullptr, nullptr,
                     nullptr) != SQLITE_OK ||
        sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr) !=
            SQLITE_OK)
    {
        _exit(1);
    }
    if (write(fd, &kInTransaction, 1) != 1)
    {
        _exit(1);
    }
    for (;;)
    {
        pause();
    }
}

} // namespace

std::string leaveHotJournal(const std::string& path,
                            const std::string& statements)
{
    int fds[2];
    if (pipe(fds) != 0)
    {
        throw std::runtime_error("leaveHotJournal: pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error("leaveHotJournal: fork failed");
    }
    if (pid == 0)
    {
        close(fds[0]);
        writeUncommitted(path, statements, fds[1]);
    }
    close(fds[1]);
    char said = 0;
    // The child writes its byte once the statements ran, or exits (the
    // pipe closes, read gives 0): no deadline needed.
    const bool inTransaction =
        read(fds[0], &said, 1) == 1 && said == kInTransaction;
    close(fds[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string journal = path + "-journal";
    if (!inTransaction)
    {
        throw std::runtime_error("leaveHotJournal: the writer failed on " +
                                 path);
    }
    std::error_code error;
    if (std::filesystem::file_size(journal, error) == 0 || error)
    {
        throw std::runtime_error("leaveHotJournal: no journal beside " + path);
    }
    return journal;
}

} // namespace testbench
