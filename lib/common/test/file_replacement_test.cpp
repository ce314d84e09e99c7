// The one way a file is replaced, on real files in a temporary directory:
// what the new file looks like, what is refused, what a killed writer
// leaves and what the next write does with it.
#include "tarnel/file_replacement.hpp"
#include "tarnel/temp_file.hpp"
#include "testbench/file_modes.hpp"
#include "testbench/testbench.hpp"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using tarnel::FileReplacement;
using tarnel::replaceFileContent;
using tarnel::ReplaceOptions;
using tarnel::ReplaceStep;
using testbench::readFile;
using testbench::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

mode_t modeOf(const std::string& path)
{
    struct stat st
    {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// Runs `body` in a child process and answers its wait status.
int inChild(const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

class FileReplacementTest : public ::testing::Test
{
protected:
    std::string at(const std::string& name) const
    {
        return dir.path() + "/" + name;
    }
    // The names in the directory, sorted.
    std::vector<std::string> entries(const std::string& relative = "") const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(at(relative)))
        {
            names.push_back(e.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    testbench::TempDir dir;
    const std::string path = at("config.json");
};

TEST_F(FileReplacementTest, ReplacesTheFileWholeWithItsModeOrTheGivenOne)
{
    testbench::ScopedUmask anything(0);
    struct Case
    {
        const char* what;
        std::optional<mode_t> existing; // the old file's mode, if any
        ReplaceOptions options;
        mode_t expected;
    };
    const std::vector<Case> cases = {
        {"new file, mode asked for", std::nullopt, {.newFileMode = 0640}, 0640},
        {"old file keeps its mode", 0600, {.newFileMode = 0666}, 0600},
        {"set-id bits are kept", 02750, {}, 02750},
        {"mode asked for over the old one",
         0600,
         {.newFileMode = 0640, .keepMode = false},
         0640},
        // The old file has a second name here: one planted by another user
        // would lend the writer's export a mode they may write.
        {"links not followed: an old mode others can write is not kept",
         0666,
         {.newFileMode = 0644, .followLinks = false},
         0644},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        std::string oldName;
        if (c.existing)
        {
            writeFile(path, "old content");
            ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
            // A second name for the old file shows it is never written in
            // place.
            oldName = at("old-name");
            fs::remove(oldName);
            ASSERT_EQ(::link(path.c_str(), oldName.c_str()), 0);
        }
        const auto outcome = replaceFileContent(path, "new content", c.options);
        ASSERT_TRUE(outcome)
            << static_cast<int>(outcome.failed) << " " << outcome.error;
        EXPECT_EQ(readFile(path), "new content");
        EXPECT_EQ(modeOf(path) & 07777, c.expected);
        if (c.existing)
        {
            EXPECT_EQ(readFile(oldName), "old content");
            fs::remove(oldName);
        }
        EXPECT_THAT(entries(), ElementsAre("config.json"));
    }
}

// Unless a mode is asked for, a file gets the mode fopen() leaves:
// 0666 less the umask when new, its own when replaced. Where links are not
// followed, so is the writer's own old file (another user's: below).
TEST_F(FileReplacementTest, TheModeIsTheOneFopenLeaves)
{
    for (const bool followLinks : {true, false})
    {
        SCOPED_TRACE(followLinks ? "links followed" : "links not followed");
        ReplaceOptions options;
        options.followLinks = followLinks;
        testbench::expectFopenModes({{path, "old"}}, [&] {
            ASSERT_TRUE(replaceFileContent(path, "new", options));
        });
        testbench::expectFopenModes({{path, "old"}}, [&] {
            FileReplacement out(path, options);
            ASSERT_TRUE(out.write("new"));
            ASSERT_TRUE(out.commit());
        });
    }
}

TEST_F(FileReplacementTest, TheOwnerOfTheOldFileIsKeptWhereLinksAreFollowed)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to give a file to another owner";
    }
    struct Case
    {
        const char* what;
        bool followLinks;
        uid_t owner;
        mode_t mode;
    };
    const std::vector<Case> cases = {
        // The owner is given before the mode, which would lose its set-id
        // bit the other way round.
        {"a stored file keeps owner and mode", true, 65534, 04646},
        // An output in a folder others can write: the old file is someone
        // else's, who must not be able to append to root's export, which
        // gets a new file's mode (umask 022).
        {"an output becomes the writer's", false, ::geteuid(), 0644},
    };
    const testbench::ScopedUmask mask(022);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        writeFile(path, "old");
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.c_str(), 04646), 0);
        ReplaceOptions options;
        options.followLinks = c.followLinks;
        ASSERT_TRUE(replaceFileContent(path, "new", options));
        struct stat st
        {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.owner == 65534 ? 65534 : ::getegid());
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

TEST_F(FileReplacementTest, TheNewContentIsPrivateUntilItIsComplete)
{
    testbench::ScopedUmask anything(0);
    writeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    FileReplacement replacement(path);
    ASSERT_FALSE(replacement.temporaryPath().empty());
    EXPECT_EQ(modeOf(replacement.temporaryPath()) & 07777, 0600u);
    ASSERT_TRUE(replacement.write("new "));
    ASSERT_TRUE(replacement.write("content"));
    EXPECT_EQ(readFile(path), "old");
    ASSERT_TRUE(replacement.commit());
    EXPECT_EQ(readFile(path), "new content");
    EXPECT_EQ(modeOf(path) & 07777, 0666u);

    // The temporary files of any other writer too.
    std::string tmpPath;
    const tarnel::UniqueFd tmp = tarnel::createTempBeside(path, tmpPath);
    ASSERT_TRUE(tmp);
    EXPECT_EQ(modeOf(tmpPath) & 07777, 0600u);
    ::unlink(tmpPath.c_str());
}

TEST_F(FileReplacementTest, WhatIsNotARegularFileIsRefusedAndLeftAlone)
{
    struct Case
    {
        const char* what;
        // Makes what stands at the path.
        std::function<void()> make;
        // What must still stand where it was made.
        std::string kept;
        bool followLinks;
        int error;
    };
    const std::string fifo = at("fifo");
    const std::string device = at("device");
    using testbench::NotAFile;
    const std::vector<Case> cases = {
        {"a directory", [&] { writeFile(path + "/keep", "keep"); }, path, true,
         EISDIR},
        {"a FIFO", [&] { makeNotAFile(path, NotAFile::fifo); }, path, true,
         EINVAL},
        {"a character device",
         [&] { makeNotAFile(path, NotAFile::nullDevice); }, path, true, EINVAL},
        {"a link to a FIFO",
         [&] {
             fs::create_symlink("fifo", path);
             makeNotAFile(fifo, NotAFile::fifo);
         },
         fifo, true, EINVAL},
        {"a link to a character device",
         [&] {
             fs::create_symlink(device, path);
             makeNotAFile(device, NotAFile::nullDevice);
         },
         device, true, EINVAL},
        {"a link to a directory",
         [&] {
             fs::create_symlink("sub", path);
             writeFile(at("sub/keep"), "keep");
         },
         at("sub"), true, EISDIR},
        {"a loop of links", [&] { fs::create_symlink("config.json", path); },
         path, true, ELOOP},
        {"a FIFO, links not followed",
         [&] { makeNotAFile(path, NotAFile::fifo); }, path, false, EINVAL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        for (const auto& name : entries())
        {
            fs::remove_all(at(name));
        }
        c.make();
        const mode_t before = modeOf(c.kept);
        ReplaceOptions options;
        options.followLinks = c.followLinks;
        const auto outcome = replaceFileContent(path, "new", options);
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.failed, ReplaceStep::target);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(modeOf(c.kept), before);
        if (S_ISDIR(before))
        {
            EXPECT_EQ(readFile(c.kept + "/keep"), "keep");
        }
        // No temporary is left beside it.
        for (const auto& name : entries())
        {
            EXPECT_THAT(name, Not(HasSubstr(".tmp.")));
        }
    }
}

TEST_F(FileReplacementTest, SymbolicLinksFollowedOrReplaced)
{
    fs::create_directories(at("etc"));
    fs::create_directories(at("data"));
    const std::string link = at("etc/config.json");
    const std::string real = at("data/config.json");
    struct Case
    {
        const char* what;
        const char* linkText;
        bool realExists;
        bool followLinks;
        // Expected afterwards: the link is still one, the real file's text.
        bool stillLink;
        std::string realText;
    };
    const std::vector<Case> cases = {
        {"a link to a file: the file is replaced", "../data/config.json", true,
         true, true, "new"},
        {"a dangling link: its file is created", "../data/config.json", false,
         true, true, "new"},
        {"a chain of links", "second-link", true, true, true, "new"},
        {"links not followed: the link itself is replaced", real.c_str(), true,
         false, false, "old"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(link);
        fs::remove(real);
        fs::remove(at("etc/second-link"));
        fs::create_symlink("../data/config.json", at("etc/second-link"));
        fs::create_symlink(c.linkText, link);
        if (c.realExists)
        {
            writeFile(real, "old");
        }
        ReplaceOptions options;
        options.followLinks = c.followLinks;
        ASSERT_TRUE(replaceFileContent(link, "new", options));
        EXPECT_EQ(fs::is_symlink(link), c.stillLink);
        EXPECT_EQ(readFile(link), "new");
        EXPECT_EQ(readFile(real), c.realText);
        EXPECT_THAT(entries("data"), ElementsAre("config.json"));
    }
}

TEST_F(FileReplacementTest, FailuresLeaveTheOldFileAndNoTemporary)
{
    writeFile(path, "old content");
    {
        // Dropped without a commit.
        FileReplacement replacement(path);
        ASSERT_TRUE(replacement.write("half"));
    }
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_THAT(entries(), ElementsAre("config.json"));

    // Files may not grow beyond 64 bytes in the child: the write fails.
    const int status = inChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small
        {
            64, 64
        };
        ::setrlimit(RLIMIT_FSIZE, &small);
        const auto outcome = replaceFileContent(path, std::string(100, 'x'));
        ::_exit(outcome.failed == ReplaceStep::write && outcome.error == EFBIG
                    ? 0
                    : 1);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_THAT(entries(), ElementsAre("config.json"));

    // No folder to put the temporary in.
    const auto outcome = replaceFileContent(at("absent/config.json"), "new");
    EXPECT_EQ(outcome.failed, ReplaceStep::create);
    EXPECT_EQ(outcome.error, ENOENT);
}

TEST_F(FileReplacementTest, TheNextWriteRemovesWhatKilledWritersLeft)
{
    writeFile(path, "old");
    // A writer still at work holds its temporary locked; names of other
    // patterns or of other files are not temporaries of this file.
    std::string liveTmp;
    const tarnel::UniqueFd live = tarnel::createTempBeside(path, liveTmp);
    ASSERT_TRUE(live);
    writeFile(at("config.json.tmp.keep"), "x");
    writeFile(at("other.json.tmp.5.0"), "x");
    // Writers killed mid-write leave their temporaries behind.
    testbench::leaveKilledWriters(path, 3);
    ASSERT_EQ(entries().size(), 7u);

    ASSERT_TRUE(replaceFileContent(path, "new"));
    EXPECT_EQ(readFile(path), "new");
    EXPECT_THAT(entries(),
                ElementsAre("config.json", fs::path(liveTmp).filename(),
                            "config.json.tmp.keep", "other.json.tmp.5.0"));
}

} // namespace

namespace
{

// A temporary the caller names: what a dead writer left there is replaced
// (a file, or a link whose target stays untouched), a directory there
// fails the creation, and a failure leaves neither the temporary nor a
// change.
TEST_F(FileReplacementTest, ANamedTemporaryReplacesWhatWasLeftThere)
{
    writeFile(path, "old");
    const std::string tmp = at("config_tmp");
    const ReplaceOptions named{.temporaryPath = tmp};

    writeFile(tmp, "left by a writer that died");
    ASSERT_TRUE(replaceFileContent(path, "new", named));
    EXPECT_EQ(readFile(path), "new");
    EXPECT_THAT(entries(), ElementsAre("config.json"));

    writeFile(at("outside"), "not to be written");
    fs::create_symlink(at("outside"), tmp);
    ASSERT_TRUE(replaceFileContent(path, "newer", named));
    EXPECT_EQ(readFile(path), "newer");
    EXPECT_EQ(readFile(at("outside")), "not to be written");
    EXPECT_THAT(entries(), ElementsAre("config.json", "outside"));

    fs::create_directory(tmp);
    const auto outcome = replaceFileContent(path, "lost", named);
    EXPECT_EQ(outcome.failed, ReplaceStep::create);
    EXPECT_EQ(outcome.error, EEXIST);
    EXPECT_EQ(readFile(path), "newer");
    EXPECT_TRUE(fs::is_directory(tmp));
}

} // namespace
