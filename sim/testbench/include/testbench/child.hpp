// Runs a test body in a forked child, so that it gets a library's
// process-wide state fresh, may hold process-owned locks or may drop to
// another user. Assertion failures in the child are printed by the child
// and fail the test through its exit status.
#pragma once

#include "testbench/testbench.hpp"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testbench
{

// The failures the running test has recorded so far.
inline int recordedFailures()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr)
    {
        return ::testing::Test::HasFailure() ? 1 : 0;
    }
    const ::testing::TestResult* result = test->result();
    int failures = 0;
    for (int i = 0; i < result->total_part_count(); ++i)
    {
        failures += result->GetTestPartResult(i).failed() ? 1 : 0;
    }
    return failures;
}

// Starts `body` in a child process; its pid. The child exits with 0 when
// the body recorded no failure of its own (one the test recorded before
// the fork is the parent's), 1 otherwise.
inline pid_t startChild(const std::function<void()>& body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const int before = recordedFailures();
    pid_t pid = fork();
    if (pid == 0)
    {
        body();
        const bool failed = recordedFailures() > before;
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(failed ? 1 : 0);
    }
    return pid;
}

// Waits for a child from startChild; true when it exited with 0.
inline bool childSucceeded(pid_t pid)
{
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
    {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits for a child from startChild that is to end by itself, at most
// `timeout`; true when it exited with 0. One still running then is killed
// (and reaped): a child that would wait without end fails the test rather
// than hang it.
inline bool childSucceededWithin(
    pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    int status = 0;
    pid_t ended = 0;
    if (pid < 0 || !waitUntil(
                       [&] {
                           ended = waitpid(pid, &status, WNOHANG);
                           return ended != 0;
                       },
                       timeout))
    {
        if (pid > 0)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return false;
    }
    return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `body` in a child and waits for it.
inline void runInChild(const std::function<void()>& body)
{
    EXPECT_TRUE(childSucceeded(startChild(body)));
}

// The user a test runs a child as when it needs someone who is not root,
// and a third one, neither root nor that user.
constexpr uid_t otherUser = 65534;
constexpr uid_t thirdUser = 65533;

// Starts `body` in a child that has dropped to `user` (as its group too,
// and no supplementary groups but `groups`); its pid, for childSucceeded().
// The test must run as root.
inline pid_t startAsUser(uid_t user, const std::function<void()>& body,
                         const std::vector<gid_t>& groups = {})
{
    return startChild([&] {
        ASSERT_EQ(setgroups(groups.size(), groups.data()), 0);
        ASSERT_EQ(setgid(user), 0);
        ASSERT_EQ(setuid(user), 0);
        body();
    });
}

// Runs `body` as startAsUser() does, and waits for it.
inline void runAsUser(uid_t user, const std::function<void()>& body,
                      const std::vector<gid_t>& groups = {})
{
    EXPECT_TRUE(childSucceeded(startAsUser(user, body, groups)));
}

// runAsUser() as `otherUser`.
inline void runAsOtherUser(const std::function<void()>& body,
                           const std::vector<gid_t>& groups = {})
{
    runAsUser(otherUser, body, groups);
}

// A pipe for ordering steps between a parent and its child.
class Signal
{
public:
    Signal()
    {
        if (pipe(fds_) != 0)
        {
            fds_[0] = fds_[1] = -1;
        }
    }
    ~Signal()
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void post()
    {
        char c = 1;
        (void)!write(fds_[1], &c, 1);
    }
    // Blocks until post() was called once (in any process); false when
    // every process that could post has closed its end (stopPosting()).
    bool wait()
    {
        char c = 0;
        return read(fds_[0], &c, 1) == 1;
    }
    // Gives up this process's end for post(): a parent that only waits for
    // its child calls it after the fork, so that a child that ends without
    // posting ends the wait too.
    void stopPosting()
    {
        close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2];
};

// A lock another user took first where anyone may make a folder (a
// world-writable /run/lock): a child dropped to `user` makes the folder of
// `lock` (0755) and the lock file in it, open to all, and holds a write
// lock on the whole file until the object is destroyed.
class LockHeldByUser
{
public:
    LockHeldByUser(uid_t user, const std::string& lock) :
        pid_(startAsUser(user, [&] {
            // Not left waiting when the test is gone.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string folder = lock.substr(0, lock.rfind('/'));
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
            const int fd =
                open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchmod(fd, 0666), 0);
            struct flock whole
            {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            ASSERT_EQ(fcntl(fd, F_SETLK, &whole), 0);
            held_.post();
            release_.wait();
        }))
    {
        held_.stopPosting();
        taken_ = held_.wait();
    }
    ~LockHeldByUser()
    {
        release_.post();
        EXPECT_TRUE(childSucceeded(pid_));
    }
    LockHeldByUser(const LockHeldByUser&) = delete;
    LockHeldByUser& operator=(const LockHeldByUser&) = delete;

    // True once the child holds the lock.
    bool held() const
    {
        return taken_;
    }

private:
    Signal held_;
    Signal release_;
    pid_t pid_;
    bool taken_ = false;
};

} // namespace testbench
