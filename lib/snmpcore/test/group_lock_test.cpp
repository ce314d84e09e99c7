// The /etc/group rewrite against the account files' lock held by another
// process, in-process on the library's core with the wait for the lock
// shortened (the library's own callers wait accountFilesLockWait).
#include "group_file.hpp"
#include "testbench/capture.hpp"
#include "testbench/testbench.hpp"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using snmpcore::GroupRewrite;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* baseGroup =
    "root:x:0:\nCustomRole1:OemPrivileges=power\n";

// Another process that holds the write lock of `path` (as lckpwdf takes
// it) until release(), or at the latest a minute after it took it.
class LockHolder
{
public:
    // Forks a child that opens `path` (creating it with mode 0600) and blocks in F_SETLKW for a
    // write lock; the zeroed l_start and l_len make that lock cover the whole file. The parent
    // then blocks on the ready pipe, so the constructor returns only once the lock is held. If the
    // child fails it exits 1; that closes the last write end, the read returns 0 and the
    // expectation fails instead of hanging.
    explicit LockHolder(const std::string& path)
    {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release_), 0);
        pid_ = ::fork();
        if (pid_ == 0)
        {
            ::close(release_[1]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
            struct flock lock
            {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_SETLKW, &lock) != 0)
            {
                ::_exit(1);
            }
            (void)!::write(ready[1], "r", 1);
            // The child sleeps until the parent closes release_[1], which ends the poll with a
            // hangup, or until 60 000 ms pass; its exit then drops the fcntl lock.
            pollfd wait{release_[0], POLLIN, 0};
            ::poll(&wait, 1, 60'000);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char byte = 0;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the lock was not taken";
        ::close(ready[0]);
    }
    ~LockHolder()
    {
        release();
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Closing the write end wakes the child, and waitpid returns only after it has exited, so the
    // lock is gone when release() returns. Setting pid_ to -1 makes the destructor's second call
    // do nothing.
    void release()
    {
        if (pid_ > 0)
        {
            ::close(release_[1]);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    // The parent keeps only release_[1]; the child keeps only release_[0].
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class GroupLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testbench::writeFile(group, baseGroup);
    }

    testbench::TempRoot root;
    const std::string group = root.at("/etc/group");
    const std::string lockFile = root.at("/etc/.pwd.lock");
};

TEST_F(GroupLock, ALockHeldTooLongGivesUpAndKeepsTheOldFile)
{
    // The constructor has returned, so the lock is already held when the 200 ms wait starts.
    LockHolder holder(lockFile);
    testbench::StderrCapture capture;
    const GroupRewrite result = snmpcore::rewriteCustomRoleLine(
        group, "CustomRole1", "normal,diag", 200ms);
    const std::string printed = capture.text();
    EXPECT_EQ(result, GroupRewrite::cannotWrite);
    // The message names /etc/.pwd.lock rather than the temporary root's path, and ends with
    // strerror(ETIMEDOUT).
    EXPECT_EQ(printed, "setCustomroleProperty: lock /etc/.pwd.lock failed: " +
                           std::string(std::strerror(ETIMEDOUT)) + ".\n");
    EXPECT_EQ(testbench::readFile(group), baseGroup);
    // No temporary was made beside it.
    for (const auto& e : std::filesystem::directory_iterator(root.at("/etc")))
    {
        const std::string name = e.path().filename();
        // Each entry left in /etc must be "group" itself or must not begin with "group".
        EXPECT_THAT(
            name, ::testing::AnyOf(
                      "group", ::testing::Not(::testing::StartsWith("group"))));
    }
}

TEST_F(GroupLock, ALockReleasedWhileWaitingIsTaken)
{
    LockHolder holder(lockFile);
    // The 60 s wait keeps the rewrite waiting on the lock until release() below frees it.
    auto rewrite = std::async(std::launch::async, [&] {
        return snmpcore::rewriteCustomRoleLine(group, "CustomRole1", "diag",
                                               60s);
    });
    holder.release();
    // Only the CustomRole1 line changes, from OemPrivileges=power to OemPrivileges=diag.
    EXPECT_EQ(rewrite.get(), GroupRewrite::done);
    EXPECT_EQ(testbench::readFile(group),
              "root:x:0:\nCustomRole1:OemPrivileges=diag\n");
}

} // namespace
