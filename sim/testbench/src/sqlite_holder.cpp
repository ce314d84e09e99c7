#include "testbench/sqlite_holder.hpp"

#include "testbench/testbench.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testbench
{
namespace
{

// One line from `fd`, without its end; false at the end of the stream.
bool readLine(int fd, std::string& line)
{
    line.clear();
    char c = 0;
    for (;;)
    {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n != 1)
        {
            return false;
        }
        if (c == '\n')
        {
            return true;
        }
        line += c;
    }
}

} // namespace

SqliteHolder::SqliteHolder(const std::string& path)
{
    const std::string program = built("sim/testbench/sqlite-holder");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("SqliteHolder: pipe failed");
    }
    tarnel::UniqueFd holderIn(fds[0]);
    toHolder_ = tarnel::UniqueFd(fds[1]);
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("SqliteHolder: pipe failed");
    }
    fromHolder_ = tarnel::UniqueFd(fds[0]);
    tarnel::UniqueFd holderOut(fds[1]);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0)
    {
        // Only async-signal-safe calls from here on.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent || dup2(holderIn.get(), 0) < 0 ||
            dup2(holderOut.get(), 1) < 0)
        {
            _exit(127);
        }
        execl(program.c_str(), program.c_str(), path.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The child's ends are its own: with them closed here, its end is the
    // end of the stream.
    holderIn.reset();
    holderOut.reset();
    if (pid_ < 0)
    {
        throw std::runtime_error("SqliteHolder: fork failed");
    }
    // Its first answer tells the file is open (the process ends otherwise).
    bool opened = false;
    try
    {
        opened = run("SELECT 1") == 0;
    }
    catch (const std::runtime_error&)
    {}
    if (!opened)
    {
        end();
        throw std::runtime_error("SqliteHolder: cannot open " + path);
    }
}

SqliteHolder::~SqliteHolder()
{
    end();
}

void SqliteHolder::end()
{
    toHolder_.reset();
    fromHolder_.reset();
    if (pid_ > 0)
    {
        // The end of its input ends it; a holder stuck anyhow is killed.
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
        {
            usleep(10'000);
        }
        if (waitpid(pid_, &status, WNOHANG) == 0)
        {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
}

int SqliteHolder::run(const std::string& sql)
{
    if (sql.find('\n') != std::string::npos)
    {
        throw std::invalid_argument("SqliteHolder: one line of SQL at a time");
    }
    const std::string line = sql + "\n";
    std::string answer;
    // A write to a holder that died fails (SIGPIPE is ignored while it
    // runs), and its answer then never comes: the read sees the end.
    struct sigaction ignore
    {};
    struct sigaction previous
    {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const bool sent = write(toHolder_.get(), line.data(), line.size()) ==
                      static_cast<ssize_t>(line.size());
    sigaction(SIGPIPE, &previous, nullptr);
    if (!sent || !readLine(fromHolder_.get(), answer))
    {
        throw std::runtime_error("SqliteHolder: the holder is gone");
    }
    return std::stoi(answer);
}

int SqliteHolder::runEvery(std::chrono::milliseconds interval,
                           const std::string& sql)
{
    if (interval.count() < 0)
    {
        throw std::invalid_argument("SqliteHolder: a negative interval");
    }
    return run(".every " + std::to_string(interval.count()) + " " + sql);
}

int SqliteHolder::stopRunning()
{
    return run(".stop");
}

} // namespace testbench
