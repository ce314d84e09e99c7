// Lock files (file_sem_take and the lock path of json_config_load): a new
// one is open to its owner and group only, an existing one is taken as it
// is, whoever made it, but where anyone may write the folder it or its lock
// folder lies in, only one of root or the taker's own is taken; what is no
// lock file of one name (a link, a FIFO, a second name) is refused and left
// alone. Some steps run as other users; the tests need root for that.
#include "tarnel/base_func.h"
#include "tarnel/configuration_file.h"
#include "testbench/capture.hpp"
#include "testbench/child.hpp"
#include "testbench/testbench.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using testbench::otherUser;
using testbench::runAsOtherUser;
using testbench::runAsUser;
using testbench::thirdUser;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Reasons of a refused lock, after "... with flag 0x42. ".
constexpr const char* aLink = "A symbolic link";
constexpr const char* anotherUsers =
    "Owned by another user in a world-writable folder";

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

    // Calls `check(row, taker, lock)` for each row of a table with each
    // taker, with a lock path of its own whose folder does not exist yet.
    template <typename Rows, typename Check>
    void eachRowWithEachTaker(const Rows& rows, Check check)
    {
        int n = 0;
        for (const auto& row : rows)
        {
            ++n;
            for (const auto& taker : takers)
            {
                SCOPED_TRACE(std::string(row.what) + ", " + taker.name);
                check(row, taker,
                      at("run/lock/" + std::to_string(n) + "-" + taker.name +
                         "/test.lock"));
            }
        }
    }

    testbench::TempDir dir;
    testbench::SyslogCapture log{testbench::Scope::thisProcess};
    const std::string config = at("etc/config.json");
};

void makeFolderOf(const std::string& lock)
{
    fs::create_directories(fs::path(lock).parent_path());
}

// The owner, group and permission bits of `path`.
struct stat statOf(const std::string& path)
{
    struct stat st
    {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST_F(LockFileTest, aNewLockFileIsOpenToItsOwnerAndGroupOnly)
{
    for (const auto& taker : takers)
    {
        for (const mode_t mask : {mode_t{022}, mode_t{002}})
        {
            SCOPED_TRACE(std::string(taker.name) + ", umask 0" +
                         std::to_string(mask));
            const std::string lock =
                at("run/lock/psu/" + std::string(taker.name) + "-" +
                   std::to_string(mask) + ".lock");
            {
                testbench::ScopedUmask scoped(mask);
                ASSERT_TRUE(taker.takeAndGive(lock, config)) << log.text();
            }
            EXPECT_EQ(statOf(lock).st_mode & 07777, 0660u & ~mask);

            // A user outside its group cannot open it, not even to hold a
            // read lock that would keep every taker waiting.
            runAsOtherUser([&] {
                const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
                const int error = errno;
                EXPECT_EQ(fd, -1) << "user " << otherUser << " opened it";
                EXPECT_EQ(error, EACCES);
                if (fd >= 0)
                {
                    close(fd);
                }
                EXPECT_FALSE(taker.takeAndGive(lock, config));
            });
        }
    }
}

// The group of a service's lock folder.
constexpr gid_t serviceGroup = 4321;

TEST_F(LockFileTest, aMemberOfItsGroupSharesRootsLock)
{
    // The lock folder of a service group: what root makes in it belongs
    // to the group.
    const std::string folder = at("run/lock/firmware");
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 0, serviceGroup), 0);
    ASSERT_EQ(chmod(folder.c_str(), 02775), 0);
    for (const auto& taker : takers)
    {
        SCOPED_TRACE(taker.name);
        const std::string lock = folder + "/" + taker.name + ".lock";
        {
            testbench::ScopedUmask scoped(002);
            ASSERT_TRUE(taker.takeAndGive(lock, config)) << log.text();
        }
        const struct stat made = statOf(lock);
        EXPECT_EQ(made.st_gid, serviceGroup);
        EXPECT_EQ(made.st_mode & 07777, 0660u);

        runAsOtherUser([&] { EXPECT_TRUE(taker.takeAndGive(lock, config)); },
                       {serviceGroup});
        const struct stat after = statOf(lock);
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_gid, serviceGroup);
        EXPECT_EQ(after.st_mode & 07777, 0660u);
    }
    EXPECT_THAT(log.text(), Not(HasSubstr("Unable to open lock file")));
}

// What stood at the lock path before the taker came, and is taken as it is.
struct ExistingLock
{
    const char* what;
    // Puts it at `lock`, whose folder does not exist yet.
    std::function<void(const std::string& lock)> place;
};

TEST_F(LockFileTest, anExistingLockFileIsTakenAsItIs)
{
    const ExistingLock rows[] = {
        {"a lock file an earlier version left open to all",
         [](const std::string& lock) {
             makeFolderOf(lock);
             testbench::writeFile(lock, "");
             ASSERT_EQ(chmod(lock.c_str(), 0666), 0);
         }},
        {"a lock file of a service user in root's folder",
         [](const std::string& lock) {
             makeFolderOf(lock);
             testbench::writeFile(lock, "");
             ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
             ASSERT_EQ(chown(lock.c_str(), otherUser, otherUser), 0);
         }},
    };
    eachRowWithEachTaker(rows, [&](const ExistingLock& c, const Taker& taker,
                                   const std::string& lock) {
        c.place(lock);
        ASSERT_FALSE(HasFatalFailure());
        const struct stat before = statOf(lock);

        EXPECT_TRUE(taker.takeAndGive(lock, config)) << log.text();
        const struct stat after = statOf(lock);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    });
    EXPECT_THAT(log.text(), Not(HasSubstr("Unable to open lock file")));
}

// Makes the lock file `lock`, and its folder when missing, as `user`
// (root, or a user in a child with `groups`) does by taking the lock once;
// the file then gets `mode`.
void makeLockAs(uid_t user, const std::string& lock, mode_t mode,
                const std::vector<gid_t>& groups = {})
{
    auto make = [&] {
        testbench::ScopedUmask scoped(002);
        const int fd = file_sem_take(lock.c_str(), 0);
        ASSERT_GE(fd, 3);
        file_sem_give(fd);
        ASSERT_EQ(chmod(lock.c_str(), mode), 0);
    };
    if (user == 0)
    {
        make();
        return;
    }
    runAsUser(user, make, groups);
}

// Where a lock file stands in the world-writable run/lock.
enum class Place
{
    ownFolder,   // in a folder its maker made
    groupFolder, // in a folder root made for the service group (02775)
    sharedFolder // in run/lock itself
};

// Who made a lock file, and where; whom the lock is then refused to.
struct Ownership
{
    const char* what;
    uid_t maker;
    Place place;
    mode_t mode; // the lock file's
    // Why taking the lock fails for root, and for the other user (a member
    // of the service group); nullptr: it is taken.
    const char* forRoot;
    const char* forOther;
};

// Makes the lock of row `c` for `base`, a path in the world-writable
// run/lock where nothing stands yet; the lock file's path.
std::string placeLock(const Ownership& c, const std::string& base)
{
    if (c.place == Place::sharedFolder)
    {
        makeLockAs(c.maker, base + ".lock", c.mode);
        return base + ".lock";
    }
    if (c.place == Place::groupFolder)
    {
        fs::create_directories(base);
        EXPECT_EQ(chown(base.c_str(), 0, serviceGroup), 0);
        EXPECT_EQ(chmod(base.c_str(), 02775), 0);
    }
    makeLockAs(c.maker, base + "/test.lock", c.mode, {serviceGroup});
    return base + "/test.lock";
}

// In a world-writable folder (run/lock here is 1777) anyone may make a
// lock folder or lock file first and hold the lock for good: there, only
// what belongs to root or to the taker is taken. A folder root made,
// shared with a group or not, is used as it always was.
TEST_F(LockFileTest, inAWorldWritableFolderOnlyRootsOrTheTakersOwnIsTaken)
{
    const char* noAccess = std::strerror(EACCES);
    const Ownership rows[] = {
        {"a folder and lock file root made", 0, Place::ownFolder, 0660, nullptr,
         noAccess},
        {"a group-shared lock file a member made in a folder root made",
         otherUser, Place::groupFolder, 0660, nullptr, nullptr},
        // Root's update tools coming after a user who took the lock first.
        {"a folder and lock file the other user made", otherUser,
         Place::ownFolder, 0660, anotherUsers, nullptr},
        {"a folder and lock file open to all a third user made", thirdUser,
         Place::ownFolder, 0666, anotherUsers, anotherUsers},
        {"a lock file the other user made in the world-writable folder",
         otherUser, Place::sharedFolder, 0660, anotherUsers, nullptr},
        {"a lock file open to all a third user made in the world-writable "
         "folder",
         thirdUser, Place::sharedFolder, 0666, anotherUsers, anotherUsers},
    };
    // Both users may load it.
    testbench::writeFile(config, "{\n}");
    eachRowWithEachTaker(rows, [&](const Ownership& c, const Taker& taker,
                                   const std::string& path) {
        const std::string lock = placeLock(c, fs::path(path).parent_path());
        ASSERT_FALSE(HasFatalFailure());
        const struct stat before = statOf(lock);
        const std::string line =
            "Unable to open lock file " + lock + " with flag 0x42. ";

        // Each taker: whether it took the lock, and what it logged.
        auto expectOutcome = [&](const char* refusal, bool taken,
                                 const std::string& logged) {
            if (refusal == nullptr)
            {
                EXPECT_TRUE(taken) << logged;
                EXPECT_THAT(logged, Not(HasSubstr(line)));
            }
            else
            {
                EXPECT_FALSE(taken);
                EXPECT_THAT(logged, HasSubstr(line + refusal));
            }
        };
        {
            SCOPED_TRACE("as root");
            log.clear();
            const bool taken = taker.takeAndGive(lock, config);
            expectOutcome(c.forRoot, taken, log.text());
        }
        runAsOtherUser(
            [&] {
                SCOPED_TRACE("as the other user");
                const testbench::SyslogCapture ownLog{
                    testbench::Scope::thisProcess};
                const bool taken = taker.takeAndGive(lock, config);
                expectOutcome(c.forOther, taken, ownLog.text());
            },
            {serviceGroup});

        const struct stat after = statOf(lock);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
    });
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

TEST_F(LockFileTest, whatIsNoLockFileOfOneNameIsRefusedAndLeftAlone)
{
    const RefusedLock rows[] = {
        // Refused for its owner before the link in it is looked at.
        {"a folder another user made first, with a link in it",
         "Owned by another user in a world-writable folder",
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
    eachRowWithEachTaker(rows, [&](const RefusedLock& c, const Taker& taker,
                                   const std::string& lock) {
        c.place(lock, victim);
        ASSERT_FALSE(HasFatalFailure());
        struct stat before
        {};
        ASSERT_EQ(lstat(lock.c_str(), &before), 0);

        EXPECT_FALSE(taker.takeAndGive(lock, config));
        EXPECT_THAT(log.text(), HasSubstr("Unable to open lock file " + lock +
                                          " with flag 0x42. " + c.reason));
        struct stat after
        {};
        ASSERT_EQ(lstat(lock.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_FALSE(fs::exists(victim)) << "created through the link";
        EXPECT_FALSE(fs::exists(config)) << "loaded without its lock";
    });
}

// What stands at the place of the lock file's folder, and the folder the
// lock file would land in through it.
struct LockFolder
{
    const char* what;
    // Why it is refused (after "... with flag 0x42. "); nullptr: used.
    const char* refusal;
    // Puts it at `folder` (which does not exist yet); the folder a lock
    // file would be made in.
    std::function<std::string(const std::string& folder)> place;
};

// Where /run/lock is world-writable, a user may put a link in the place of
// a lock folder: the link is refused like one at the lock file's name, and
// nothing is made where it leads, whether a folder of the user's or of the
// system's. A real folder is used, unless another user made it there.
TEST_F(LockFileTest, aLinkInThePlaceOfTheLockFolderIsRefused)
{
    const LockFolder rows[] = {
        {"a link to a folder of the linking user's", aLink,
         [](const std::string& folder) {
             const std::string theirs = folder + "-theirs";
             runAsOtherUser([&] {
                 ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
                 ASSERT_EQ(symlink(theirs.c_str(), folder.c_str()), 0);
             });
             return theirs;
         }},
        {"a link to a folder of the system's", aLink,
         [this](const std::string& folder) {
             runAsOtherUser([&] {
                 ASSERT_EQ(symlink(at("etc").c_str(), folder.c_str()), 0);
             });
             return at("etc");
         }},
        {"a link to no folder yet", aLink,
         [](const std::string& folder) {
             const std::string later = folder + "-later";
             runAsOtherUser(
                 [&] { ASSERT_EQ(symlink(later.c_str(), folder.c_str()), 0); });
             return later;
         }},
        {"a folder of another user's", anotherUsers,
         [](const std::string& folder) {
             runAsOtherUser([&] { ASSERT_EQ(mkdir(folder.c_str(), 0755), 0); });
             return folder;
         }},
        {"a folder of root's", nullptr,
         [](const std::string& folder) {
             EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
             return folder;
         }},
    };
    eachRowWithEachTaker(rows, [&](const LockFolder& c, const Taker& taker,
                                   const std::string& lock) {
        const std::string folder = fs::path(lock).parent_path();
        const std::string landing = c.place(folder);
        ASSERT_FALSE(HasFatalFailure());
        const std::string name = fs::path(lock).filename();
        const std::string line =
            "Unable to open lock file " + lock + " with flag 0x42. ";
        if (c.refusal != nullptr)
        {
            EXPECT_FALSE(taker.takeAndGive(lock, config));
            EXPECT_THAT(log.text(), HasSubstr(line + c.refusal));
            EXPECT_EQ(fs::is_symlink(folder), c.refusal == aLink);
            EXPECT_FALSE(fs::exists(fs::path(landing) / name))
                << "created through the link or in another user's folder";
            EXPECT_FALSE(fs::exists(config)) << "loaded without its lock";
        }
        else
        {
            EXPECT_TRUE(taker.takeAndGive(lock, config)) << log.text();
            EXPECT_THAT(log.text(), Not(HasSubstr(line)));
            EXPECT_TRUE(fs::is_regular_file(fs::path(landing) / name));
            fs::remove(config);
        }
    });
}

// What a row puts on the way to a lock folder: the lock path to take (below
// a link), and the path the taking makes (taken) or must never make
// (refused; empty: nothing to look at).
struct Way
{
    std::string lock{};
    std::string made{};
    // A lock another user holds where the link leads.
    std::shared_ptr<testbench::LockHeldByUser> held{};
    // The folder the taker works in, for a relative lock path.
    std::string workIn{};
};

// A link on the way to the lock folder, who takes the lock through it and
// what that gives.
struct LinkOnTheWay
{
    const char* what;
    uid_t taker;
    // Why it is refused (after "... with flag 0x42. "); nullptr: taken.
    const char* refusal;
    // Puts the link and what it leads to, for the row's own name `n`.
    std::function<Way(const std::string& n)> place;
};

// Where /run/lock is world-writable, a user may make a folder on the way
// to a lock folder (run/lock/ipmi_serial, run/lock/app) a link to a folder
// of their own, and hold the lock there, or to a folder of the system's,
// and have root make its folders and lock file there. A link in a
// world-writable folder is followed only when it is root's or the taker's
// own, elsewhere whoever made it; every name a link leads to is held to the
// same rule. The taker never waits on a refused lock: it fails at once.
TEST_F(LockFileTest, aLinkOnTheWayToTheLockFolderIsHeldToTheSameRule)
{
    const char* loop = std::strerror(ELOOP);
    // A folder of the other user's in a folder root made (not world-
    // writable), as a home folder is.
    auto theirFolder = [this](const std::string& n) {
        const std::string home = at("home/" + n);
        fs::create_directories(home);
        EXPECT_EQ(chown(home.c_str(), otherUser, otherUser), 0);
        return home;
    };
    // A link the other user makes at `at` to `to`.
    auto theirLink = [](const std::string& to, const std::string& at) {
        runAsOtherUser([&] { ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0); });
    };
    const LinkOnTheWay rows[] = {
        {"a user's link to a folder of theirs, where they hold the lock", 0,
         anotherUsers,
         [&](const std::string& n) {
             const std::string theirs = theirFolder(n);
             theirLink(theirs, at("run/lock/" + n));
             return Way{.lock = at("run/lock/" + n + "/sub/test.lock"),
                        .held = std::make_shared<testbench::LockHeldByUser>(
                            otherUser, theirs + "/sub/test.lock")};
         }},
        {"a user's link to a folder of root's", 0, anotherUsers,
         [&](const std::string& n) {
             fs::create_directories(at("srv/" + n));
             theirLink(at("srv/" + n), at("run/lock/" + n));
             return Way{.lock = at("run/lock/" + n + "/sub/test.lock"),
                        .made = at("srv/" + n + "/sub")};
         }},
        {"root's link to a user's link to a folder of root's", 0, anotherUsers,
         [&](const std::string& n) {
             fs::create_directories(at("srv/" + n));
             theirLink(at("srv/" + n), at("run/lock/" + n + "-theirs"));
             fs::create_directory_symlink(n + "-theirs", at("run/lock/" + n));
             return Way{.lock = at("run/lock/" + n + "/sub/test.lock"),
                        .made = at("srv/" + n + "/sub")};
         }},
        {"a user's link met on a relative path", 0, anotherUsers,
         [&](const std::string& n) {
             fs::create_directories(at("srv/" + n));
             theirLink(at("srv/" + n), at("run/lock/" + n));
             return Way{.lock = n + "/sub/test.lock",
                        .made = at("srv/" + n + "/sub"),
                        .workIn = at("run/lock")};
         }},
        {"root's own link (as /var/lock)", 0, nullptr,
         [&](const std::string& n) {
             fs::create_directories(at("var/" + n));
             fs::create_directory_symlink(at("var/" + n), at("run/lock/" + n));
             return Way{.lock = at("run/lock/" + n + "/sub/test.lock"),
                        .made = at("var/" + n + "/sub/test.lock")};
         }},
        {"root's own link, on a relative path through ..", 0, nullptr,
         [&](const std::string& n) {
             fs::create_directories(at("var/" + n));
             fs::create_directory_symlink(at("var/" + n), at("run/lock/" + n));
             return Way{.lock = "../lock/" + n + "/sub/test.lock",
                        .made = at("var/" + n + "/sub/test.lock"),
                        .workIn = at("run/lock")};
         }},
        {"the taker's own link", otherUser, nullptr,
         [&](const std::string& n) {
             const std::string theirs = theirFolder(n);
             theirLink(theirs, at("run/lock/" + n));
             return Way{.lock = at("run/lock/" + n + "/sub/test.lock"),
                        .made = theirs + "/sub/test.lock"};
         }},
        {"a user's link in a folder that is not world-writable", 0, nullptr,
         [&](const std::string& n) {
             const std::string theirs = theirFolder(n);
             runAsOtherUser([&] {
                 ASSERT_EQ(mkdir((theirs + "/real").c_str(), 0755), 0);
             });
             theirLink("real", theirs + "/lock");
             return Way{.lock = theirs + "/lock/sub/test.lock",
                        .made = theirs + "/real/sub/test.lock"};
         }},
        {"root's links that lead round in a circle", 0, loop,
         [&](const std::string& n) {
             fs::create_directory_symlink(n + "-back", at("run/lock/" + n));
             fs::create_directory_symlink(n, at("run/lock/" + n + "-back"));
             return Way{.lock = at("run/lock/" + n + "/sub/test.lock")};
         }},
    };
    // Both users may load it.
    testbench::writeFile(config, "{\n}");
    int n = 0;
    for (const auto& row : rows)
    {
        ++n;
        for (const auto& taker : takers)
        {
            SCOPED_TRACE(std::string(row.what) + ", " + taker.name);
            const Way way = row.place(std::to_string(n) + "-" + taker.name);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(way.held == nullptr || way.held->held());
            const std::string line =
                "Unable to open lock file " + way.lock + " with flag 0x42. ";
            const pid_t pid = testbench::startAsUser(row.taker, [&] {
                const testbench::SyslogCapture ownLog{
                    testbench::Scope::thisProcess};
                ASSERT_TRUE(way.workIn.empty() ||
                            chdir(way.workIn.c_str()) == 0);
                const bool taken = taker.takeAndGive(way.lock, config);
                if (row.refusal == nullptr)
                {
                    EXPECT_TRUE(taken) << ownLog.text();
                    EXPECT_THAT(ownLog.text(), Not(HasSubstr(line)));
                }
                else
                {
                    EXPECT_FALSE(taken);
                    EXPECT_THAT(ownLog.text(), HasSubstr(line + row.refusal));
                }
            });
            EXPECT_TRUE(testbench::childSucceededWithin(pid))
                << "the taker failed or still waited";
            if (row.refusal == nullptr)
            {
                EXPECT_TRUE(fs::is_regular_file(way.made)) << way.made;
            }
            else if (!way.made.empty())
            {
                EXPECT_FALSE(fs::exists(way.made))
                    << "made through the link: " << way.made;
            }
        }
    }
}

// create_dir makes the folders of a lock path by the same walk: nothing
// through a link another user put in a world-writable folder, all of them
// through root's own.
TEST_F(LockFileTest, createDirMakesNothingThroughAnotherUsersLink)
{
    fs::create_directories(at("srv"));
    runAsOtherUser([&] {
        ASSERT_EQ(symlink(at("srv").c_str(), at("run/lock/app").c_str()), 0);
    });
    create_dir(at("run/lock/app/sub/deeper/x.lock").c_str(), 0755);
    EXPECT_FALSE(fs::exists(at("srv/sub")));

    fs::create_directories(at("var/lock"));
    fs::create_directory_symlink(at("var/lock"), at("run/lock/root"));
    create_dir(at("run/lock/root/sub/deeper/x.lock").c_str(), 0755);
    EXPECT_TRUE(fs::is_directory(at("var/lock/sub/deeper")));
    EXPECT_FALSE(fs::exists(at("var/lock/sub/deeper/x.lock")));
}

} // namespace
