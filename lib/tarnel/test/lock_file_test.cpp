// Lock files (file_sem_take and the lock path of json_config_load): only
// their taker can open them, and a lock file someone else could have put
// there or could hold is refused and left alone. Some steps run as another
// user; the tests need root for that.
#include "child.hpp"
#include "tarnel/base_func.h"
#include "tarnel/configuration_file.h"
#include "testbench/capture.hpp"
#include "testbench/testbench.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tarnel::test::otherUser;
using tarnel::test::runAsOtherUser;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// One way of taking a lock: takes it on `lock` and gives it back; false
// when it was refused.
struct Taker
{
    const char* name;
    std::function<bool(const std::string& lock, const std::string& config)>
        takeAndGive;
};

const Taker takers[] = {
    {"file_sem_take",
     [](const std::string& lock, const std::string&) {
         const int fd = file_sem_take(lock.c_str(), 0);
         return fd >= 0 && file_sem_give(fd) == 0;
     }},
    {"json_config_load",
     [](const std::string& lock, const std::string& config) {
         json_config_t* conf =
             json_config_load(config.c_str(), lock.c_str(), 0);
         return conf != nullptr && json_config_release(conf) == 0;
     }},
};

class LockFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
        {
            GTEST_SKIP() << "needs root to run a child as another user";
        }
        // The other user reaches the lock files it is to be kept from, and
        // may make a folder in the lock folder, as in a world-writable
        // /run/lock.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        fs::create_directories(at("run/lock"));
        ASSERT_EQ(chmod(at("run/lock").c_str(), 01777), 0);
        fs::create_directories(at("etc"));
    }

    std::string at(const std::string& relative) const
    {
        return dir.path() + "/" + relative;
    }

    testbench::TempDir dir;
    testbench::SyslogCapture log{testbench::Scope::thisProcess};
    const std::string config = at("etc/config.json");
};

TEST_F(LockFileTest, onlyItsTakerCanOpenTheLockFile)
{
    for (const auto& taker : takers)
    {
        // A new lock file, and one an earlier version left open to all.
        for (const bool older : {false, true})
        {
            SCOPED_TRACE(std::string(taker.name) + (older ? ", older" : ""));
            const std::string lock =
                at("run/lock/psu/" + std::string(taker.name) +
                   (older ? "-older" : "") + ".lock");
            if (older)
            {
                fs::create_directories(at("run/lock/psu"));
                testbench::writeFile(lock, "");
                ASSERT_EQ(chmod(lock.c_str(), 0666), 0);
            }
            ASSERT_TRUE(taker.takeAndGive(lock, config)) << log.text();
            struct stat st
            {};
            ASSERT_EQ(stat(lock.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u);

            // Nobody else can open it, not even to hold a read lock that
            // would keep every taker waiting.
            runAsOtherUser([&] {
                const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                const int error = errno;
                EXPECT_EQ(fd, -1) << "user " << otherUser << " opened it";
                EXPECT_EQ(error, EACCES);
                if (fd >= 0)
                {
                    close(fd);
                }
            });
        }
    }
}

// What stood at the lock path before the taker came.
struct RefusedLock
{
    const char* what;
    const char* reason; // after "... with flag 0x42. "
    // Puts it at `lock`, whose folder does not exist yet; links lead to
    // `victim`, which does not exist.
    std::function<void(const std::string& lock, const std::string& victim)>
        place;
};

void makeFolderOf(const std::string& lock)
{
    fs::create_directories(fs::path(lock).parent_path());
}

TEST_F(LockFileTest, lockFilesOthersCouldUseAreRefusedAndLeftAlone)
{
    const RefusedLock rows[] = {
        {"a folder another user made first, with a link in it",
         "Folder owned by another user",
         [](const std::string& lock, const std::string& victim) {
             runAsOtherUser([&] {
                 ASSERT_EQ(mkdir(fs::path(lock).parent_path().c_str(), 0755),
                           0);
                 ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
             });
         }},
        {"a link at the name", "A symbolic link",
         [](const std::string& lock, const std::string& victim) {
             makeFolderOf(lock);
             ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0);
         }},
        {"a lock file of another user", "Owned by another user",
         [](const std::string& lock, const std::string&) {
             makeFolderOf(lock);
             testbench::writeFile(lock, "");
             ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
             ASSERT_EQ(chown(lock.c_str(), otherUser, otherUser), 0);
         }},
        {"a FIFO", "Not a regular file",
         [](const std::string& lock, const std::string&) {
             makeFolderOf(lock);
             ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
         }},
        {"a second name of another file", "Has more than one name",
         [this](const std::string& lock, const std::string&) {
             makeFolderOf(lock);
             const std::string other = at("etc/other");
             testbench::writeFile(other, "kept");
             ASSERT_EQ(chmod(other.c_str(), 0644), 0);
             ASSERT_EQ(link(other.c_str(), lock.c_str()), 0);
         }},
    };
    const std::string victim = at("etc/victim");
    int row = 0;
    for (const auto& c : rows)
    {
        ++row;
        for (const auto& taker : takers)
        {
            SCOPED_TRACE(std::string(c.what) + ", " + taker.name);
            const std::string lock = at("run/lock/" + std::to_string(row) +
                                        "-" + taker.name + "/test.lock");
            c.place(lock, victim);
            ASSERT_FALSE(HasFatalFailure());
            struct stat before
            {};
            ASSERT_EQ(lstat(lock.c_str(), &before), 0);

            EXPECT_FALSE(taker.takeAndGive(lock, config));
            EXPECT_THAT(log.text(),
                        HasSubstr("Unable to open lock file " + lock +
                                  " with flag 0x42. " + c.reason));
            struct stat after
            {};
            ASSERT_EQ(lstat(lock.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_FALSE(fs::exists(victim)) << "created through the link";
            EXPECT_FALSE(fs::exists(config)) << "loaded without its lock";
        }
    }
}

} // namespace
