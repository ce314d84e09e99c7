/*
 * Tests base_func. debug_show_buffer must log its title and hex lines to syslog. create_dir must
 * make the parent directories of a path, and file_sem_take and file_sem_give must act as an fcntl
 * write lock that excludes other processes. void_system must print its explanation of a command's
 * exit status. The tests use testbench temporary directories, syslog capture, and child processes
 * coordinated by Signal.
 */
#include "tarnel/base_func.h"
#include "testbench/capture.hpp"
#include "testbench/child.hpp"
#include "testbench/testbench.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using ::testing::HasSubstr;

namespace fs = std::filesystem;
using testbench::TempDir;

// Every captured syslog line starts with 131 and this process id in brackets.
const std::string pidText = std::to_string(getpid());

// A title line with the length comes first, then the bytes as upper-case hex pairs, each followed
// by a space. A zero length still logs an empty hex line.
TEST(DebugShowBufferTest, logsTitleAndUpperCaseHex)
{
    testbench::SyslogCapture log{testbench::Scope::thisProcess};
    const uint8_t bytes[] = {0x00, 0xab, 0x7f, 0x10};
    debug_show_buffer("reply", bytes, sizeof(bytes));
    debug_show_buffer("empty", bytes, 0);
    EXPECT_EQ(log.text(), "131 [" + pidText + "] reply, length 4\n" + "131 [" +
                              pidText + "] 00 AB 7F 10 \n" + "131 [" + pidText +
                              "] empty, length 0\n" + "131 [" + pidText +
                              "] \n");
}

// The last path component is treated as a file name, so only a/b is created. New directories get
// the requested mode less the umask.
TEST(CreateDirTest, createsParentsButNotTheLastComponent)
{
    TempDir dir;
    const std::string path = dir.path() + "/a/b/c";
    create_dir(path.c_str(), 0755);
    EXPECT_TRUE(fs::is_directory(dir.path() + "/a/b"));
    EXPECT_FALSE(fs::exists(path));
    struct stat st
    {};
    ASSERT_EQ(stat((dir.path() + "/a").c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and then restored at once.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);

    // Existing directories, empty and long paths do no harm.
    create_dir(path.c_str(), 0755);
    create_dir("", 0755);
    create_dir(nullptr, 0755);
    // Each of these components is 200 characters long, so the path runs past 600 characters.
    const std::string deep = dir.path() + "/" + std::string(200, 'x') + "/" +
                             std::string(200, 'y') + "/" +
                             std::string(200, 'z') + "/file";
    create_dir(deep.c_str(), 0755);
    EXPECT_TRUE(fs::is_directory(fs::path(deep).parent_path()));
}

// file_sem_take with a null path gives 0 when its second argument is 1 and -1 when it is 0. Giving
// descriptors 0 to 2 returns 0 and leaves them open.
TEST(FileSemTest, nullPathAndLowDescriptors)
{
    EXPECT_EQ(file_sem_take(nullptr, 1), 0);
    EXPECT_EQ(file_sem_take(nullptr, 0), -1);
    for (int fd : {0, 1, 2})
    {
        EXPECT_EQ(file_sem_give(fd), 0);
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " closed";
    }
}

TEST(FileSemTest, unopenableLockFileIsLogged)
{
    TempDir dir;
    testbench::SyslogCapture log{testbench::Scope::thisProcess};
    // The lock path names a directory: it cannot be opened read-write.
    EXPECT_EQ(file_sem_take(dir.path().c_str(), 0), -1);
    EXPECT_THAT(log.text(), HasSubstr("Unable to open lock file " + dir.path() +
                                      " with flag 0x42. "));
}

// The pid holding a write lock on `path`, 0 when none is held.
pid_t lockHolder(const std::string& path)
{
    // F_GETLK never reports this process's own locks, so only a lock held by another process shows
    // up.
    int fd = open(path.c_str(), O_RDWR);
    struct flock fl
    {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd, F_GETLK, &fl), 0);
    close(fd);
    return fl.l_type == F_UNLCK ? 0 : fl.l_pid;
}

// The child takes the lock, creating the missing run/lock directories, and then writes the shared
// file while holding it. The parent's take must block until the child gives the lock, so the
// parent then reads "child".
TEST(FileSemTest, excludesOtherProcessesUntilGiven)
{
    TempDir dir;
    const std::string lock = dir.path() + "/run/lock/test.lock";
    const std::string shared = dir.path() + "/shared";
    testbench::Signal held;
    testbench::Signal go;

    // The child holds the lock, then appends to a shared file slowly while
    // still holding it.
    pid_t child = testbench::startChild([&] {
        int fd = file_sem_take(lock.c_str(), 0);
        ASSERT_GE(fd, 3);
        held.post();
        go.wait();
        // The delay makes a take that does not wait read the file before the child has written it.
        usleep(200 * 1000);
        testbench::writeFile(shared, "child");
        file_sem_give(fd);
    });
    ASSERT_TRUE(held.wait());
    EXPECT_TRUE(fs::is_directory(dir.path() + "/run/lock"));
    EXPECT_EQ(lockHolder(lock), child);
    go.post();

    int fd = file_sem_take(lock.c_str(), 0); // waits for the child
    ASSERT_GE(fd, 3);
    EXPECT_EQ(testbench::readFile(shared), "child");
    file_sem_give(fd);
    EXPECT_TRUE(testbench::childSucceeded(child));
    // After the parent's give, no process holds the lock.
    EXPECT_EQ(lockHolder(lock), 0);
}

struct ExitCase
{
    const char* cmd;
    const char* expected;        // after "fun info: t1:t2, cmd <cmd> "
    const char* shown = nullptr; // <cmd> as printed, when not as given
};

class VoidSystemTest : public ::testing::TestWithParam<ExitCase>
{};

// An empty expected text means void_system must print nothing, as for exit 0 and exit 3.
TEST_P(VoidSystemTest, explainsExitStatus)
{
    const auto& c = GetParam();
    ::testing::internal::CaptureStdout();
    void_system("t1", "t2", c.cmd);
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (*c.expected == '\0')
    {
        EXPECT_EQ(out, "");
    }
    else
    {
        EXPECT_EQ(out, std::string("fun info: t1:t2, cmd ") +
                           (c.shown != nullptr ? c.shown : c.cmd) + " " +
                           c.expected);
    }
}

// The last case checks that the escape byte and the newline in the command are printed as \x1b and
// \n.
INSTANTIATE_TEST_SUITE_P(
    Statuses, VoidSystemTest,
    ::testing::Values(
        ExitCase{"exit 0", ""}, ExitCase{"exit 3", ""},
        ExitCase{"exit 1", "Universal unknown error!"},
        ExitCase{"exit 2", "Misuse of shell commands!"},
        ExitCase{"exit 126", "Command not executable!"},
        ExitCase{"no-such-command-tarnel 2>/dev/null", "can't find command!"},
        ExitCase{"exit 128", "Invalid exit parameter!"},
        ExitCase{"exit 130", "command killed by ctrl+c!"},
        ExitCase{"exit 255", "Exit status code is out of bounds!"},
        // The command's control characters are escaped where it is shown.
        ExitCase{"exit 1 # \x1b[2J\n", "Universal unknown error!",
                 "exit 1 # \\x1b[2J\\n"}));

TEST(VoidSystemTagsTest, nullAndLongTags)
{
    ::testing::internal::CaptureStdout();
    void_system(nullptr, nullptr, "exit 1");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "fun info: unknown:unknown, cmd exit 1 Universal unknown error!");

    // The first tag is 300 characters long but is printed cut to 63.
    const std::string longTag(300, 'a');
    ::testing::internal::CaptureStdout();
    void_system(longTag.c_str(), "b", "exit 2");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "fun info: " + std::string(63, 'a') +
                  ":b, cmd exit 2 Misuse of shell commands!");
}

TEST(VoidSystemTagsTest, signalAndMissingCommand)
{
    ::testing::internal::CaptureStdout();
    // A shell killed by a signal prints the abnormal termination text with nothing after "signal
    // ".
    void_system("t1", "t2", "kill -TERM $$");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "abnormal termination,signal \n");

    ::testing::internal::CaptureStdout();
    // A null command prints its own message rather than running anything.
    void_system("t1", "t2", nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "void_system: no command given\n");
}

} // namespace
