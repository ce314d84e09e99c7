// deleteSession: kills the session's process only while it is still on
// the record's terminal, never pid 1 nor the daemon itself.
#include "shellsessd_fixture.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace shellsessd_test
{
namespace
{

// A child process that runs "sleep" holding `ttyPath` open (opened with
// `flags`): a terminal becomes its controlling terminal. No file when
// `ttyPath` is empty.
class Child
{
public:
    explicit Child(const std::string& ttyPath, int flags = O_RDWR)
    {
        int sync[2];
        if (pipe2(sync, O_CLOEXEC) != 0)
        {
            return;
        }
        pid_ = fork();
        if (pid_ == 0)
        {
            setsid();
            if (!ttyPath.empty())
            {
                // A session leader without a terminal gets the first it
                // opens.
                if (open(ttyPath.c_str(), flags) < 0)
                {
                    _exit(1);
                }
            }
            execl("/bin/sleep", "sleep", "600", nullptr);
            _exit(1);
        }
        close(sync[1]);
        char byte;
        // The end of the pipe comes with the exec.
        while (read(sync[0], &byte, 1) > 0)
        {}
        close(sync[0]);
    }
    ~Child()
    {
        if (pid_ > 0 && !reaped_)
        {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int pid() const
    {
        return pid_;
    }
    // True when the child was killed by SIGKILL (waits for it).
    bool killed()
    {
        int status = 0;
        reaped_ = waitpid(pid_, &status, 0) == pid_;
        return reaped_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    // Ends the child with SIGTERM and waits for it: the signal that ended
    // it, SIGKILL when a SIGKILL was sent before (it stays the cause of
    // death once sent).
    int endSignal()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        reaped_ = waitpid(pid_, &status, 0) == pid_;
        return reaped_ && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    // True while the child runs (not reaped, not a zombie).
    bool running() const
    {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    int pid_ = -1;
    bool reaped_ = false;
};

// A pseudo-terminal pair; line() is its "pts/N".
class Pty
{
public:
    Pty() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
        {
            path_ = ptsname(master_);
        }
    }
    ~Pty()
    {
        if (master_ >= 0)
        {
            close(master_);
        }
    }
    const std::string& path() const
    {
        return path_;
    }
    std::string line() const
    {
        return path_.substr(std::string("/dev/").size());
    }

private:
    int master_;
    std::string path_;
};

TEST_F(Shellsessd, DeleteKillsTheProcessOnItsTerminal)
{
    Pty pty;
    if (pty.path().empty())
    {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    Child onTerminal(pty.path());
    Child elsewhere("");
    ASSERT_TRUE(writeUtmp({
        {USER_PROCESS, pty.line(), "admin", "10.0.0.5", onTerminal.pid()},
        // A stale record whose pid now names a process on no terminal.
        {USER_PROCESS, "pts/250", "old", "10.0.0.6", elsewhere.pid()},
    }));
    ASSERT_TRUE(start());
    std::string key = "SSH_" + std::to_string(onTerminal.pid());
    std::string staleKey = "SSH_" + std::to_string(elsewhere.pid());
    ASSERT_EQ(sessions().size(), 2u);

    deleteSession(key);
    EXPECT_TRUE(onTerminal.killed());
    EXPECT_EQ(sessions().count(key), 0u);

    deleteSession(staleKey);
    // A kill would have been sent before the reply, but its process may
    // die a moment later: a window for such a kill to land.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(elsewhere.running());
    // No SIGKILL was ever sent: ended now, it dies of SIGTERM.
    EXPECT_EQ(elsewhere.endSignal(), SIGTERM);
    EXPECT_TRUE(sessions().empty());
    // The count waits for the next scan.
    EXPECT_EQ(counts(), 2u);

    // A key not in the table: an empty reply.
    deleteSession("SSH_4242");
}

// A FIFO under /dev, where a record's line leads (removed when it goes).
class DevFifo
{
public:
    DevFifo() :
        line_("shm/shellsessd-test-" + std::to_string(getpid()) + "-fifo")
    {
        made_ = mkfifo(path().c_str(), 0600) == 0;
    }
    ~DevFifo()
    {
        if (made_)
        {
            unlink(path().c_str());
        }
    }
    DevFifo(const DevFifo&) = delete;
    DevFifo& operator=(const DevFifo&) = delete;

    bool made() const
    {
        return made_;
    }
    const std::string& line() const
    {
        return line_;
    }
    std::string path() const
    {
        return "/dev/" + line_;
    }

private:
    std::string line_;
    bool made_ = false;
};

// Only a terminal the kernel knows as one ties a process to its record: a
// pts, or a device sysfs puts in the tty class, whatever its major. Every
// daemon holds /dev/null open, and a record naming it must kill none.
TEST_F(Shellsessd, DeleteKillsOnlyOnATerminal)
{
    Pty pty;
    // Empty when this machine has no pseudo-terminals: the row is skipped.
    const std::string ptsLine = pty.path().empty() ? "" : pty.line();
    DevFifo fifo;
    ASSERT_TRUE(fifo.made()) << fifo.path();
    const struct
    {
        const char* kind;
        std::string line;
        std::string held;
        int flags;
        // The class the sysfs tree under the root gives the held device's
        // number; none when null.
        const char* sysfsClass;
        bool killed;
    } cases[] = {
        {"pts", ptsLine, pty.path(), O_RDWR, nullptr, true},
        // A serial port of a driver with no fixed major (ttymxc, ttyGS):
        // a device the test can hold that the tree puts in the tty class.
        {"serial tty", "full", "/dev/full", O_RDWR, "tty", true},
        {"null device", "null", "/dev/null", O_RDWR, "mem", false},
        {"zero device", "zero", "/dev/zero", O_RDONLY, "mem", false},
        {"FIFO", fifo.line(), fifo.path(), O_RDWR, nullptr, false},
        {"pts folder", "pts", "/dev/pts", O_RDONLY | O_DIRECTORY, nullptr,
         false},
    };
    for (const auto& c : cases)
    {
        struct stat held
        {};
        if (c.sysfsClass != nullptr && stat(c.held.c_str(), &held) == 0)
        {
            placeSysfsClass(held.st_rdev, c.sysfsClass);
        }
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        if (c.line.empty())
        {
            continue;
        }
        Child holder(c.held, c.flags);
        ASSERT_TRUE(holder.running());
        ASSERT_TRUE(
            writeUtmp({{USER_PROCESS, c.line, "admin", "", holder.pid()}}));
        ASSERT_TRUE(start());
        const std::string key =
            (c.line.starts_with("pts") ? "SSH_" : "SERIAL_") +
            std::to_string(holder.pid());
        ASSERT_EQ(sessions().count(key), 1u);

        deleteSession(key);
        // Killed or not, the record is dropped. A kill is sent before the
        // reply and stays the cause of death.
        EXPECT_EQ(sessions().count(key), 0u);
        EXPECT_EQ(holder.endSignal(), c.killed ? SIGKILL : SIGTERM)
            << daemon.output();
        daemon.stop();
    }
}

TEST_F(Shellsessd, DeleteRefusesPidOneAndItsOwnPid)
{
    ASSERT_TRUE(writeUtmp({{USER_PROCESS, "pts/0", "root", "", 1}}));
    ASSERT_TRUE(start());
    // The watch is added after the name is owned: the write is repeated
    // until it is noticed.
    ASSERT_TRUE(countsBecome(2, [&] {
        EXPECT_TRUE(writeUtmp({
            {USER_PROCESS, "pts/0", "root", "", 1},
            {USER_PROCESS, "ttyS0", "root", "", daemon.pid()},
        }));
    }));

    for (std::string key :
         {std::string("SSH_1"), "SERIAL_" + std::to_string(daemon.pid())})
    {
        try
        {
            deleteSession(key);
            ADD_FAILURE() << key << " deleted";
        }
        catch (const testbench::BusError& e)
        {
            EXPECT_EQ(e.name, "org.freedesktop.DBus.Error.InvalidArgs") << key;
        }
        EXPECT_EQ(sessions().count(key), 1u) << key;
    }
    EXPECT_TRUE(daemon.running());
}

} // namespace
} // namespace shellsessd_test
