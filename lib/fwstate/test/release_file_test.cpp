// The release file: lines KEY="VALUE".
#include "fwstate/fw_manager.hpp"
#include "not_a_file_cases.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <testbench/capture.hpp>
#include <testbench/file_modes.hpp>
#include <testbench/testbench.hpp>
#include <unistd.h>

namespace
{

using namespace phosphor::software::updater;
using Items = std::map<std::string, std::string>;
namespace fs = std::filesystem;

class ReleaseFileTest : public ::testing::Test
{
protected:
    testbench::TempDir dir;
    std::string path = dir.path() + "/bios-release";
};

TEST_F(ReleaseFileTest, ReadTakesTheTextBetweenTheOuterCharacters)
{
    testbench::writeFile(path, "VERSION_ID=\"2.0\"\n"
                               "PLAIN=1.5.7\n"
                               "EMPTY=\n"
                               "EQ=\"a=b\"\n"
                               "CRLF=\"x\"\r\n"
                               "BARE\n"
                               "VERSION_ID=\"2.1\"\n");
    Items items{{"KEPT", "x"}};
    ASSERT_EQ(bmcReleaseFileRead(path, items), 0);
    EXPECT_EQ(items, (Items{{"KEPT", "x"},
                            {"VERSION_ID", "2.1"},
                            {"PLAIN", ".5."},
                            {"EMPTY", ""},
                            {"EQ", "a=b"},
                            {"CRLF", "x\""},
                            {"BARE", ""}}));
}

TEST_F(ReleaseFileTest, AnUnopenablePathIsPrintedEscaped)
{
    const std::string missing = dir.path() + "/no\nsuch\x1b[2J";
    Items items;
    testbench::StdoutCapture out;
    EXPECT_EQ(bmcReleaseFileRead(missing, items), -1);
    EXPECT_THAT(out.text(), ::testing::HasSubstr("Open file " + dir.path() +
                                                 "/no\\nsuch\\x1b[2J failed."));
}

TEST_F(ReleaseFileTest, WriteRemovesTemporariesLeftByKilledWriters)
{
    // Left by a writer killed mid-write: nobody holds it.
    testbench::writeFile(path + ".tmp.4242.0", "VERSION_ID=\"1.");
    // Held locked by a writer still at work.
    testbench::writeFile(path + ".tmp.4243.0", "");
    const int live =
        ::open((path + ".tmp.4243.0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    ASSERT_EQ(bmcReleaseFileWrite(path, {{"VERSION_ID", "2.0"}}), 0);
    ::close(live);
    EXPECT_EQ(testbench::readFile(path), "VERSION_ID=\"2.0\"\n");
    EXPECT_FALSE(fs::exists(path + ".tmp.4242.0"));
    EXPECT_TRUE(fs::exists(path + ".tmp.4243.0"));
}

// Reading stops at a line with no text: -1, with the lines before it
// read. Setting a key skips such lines, so none after one is lost.
TEST_F(ReleaseFileTest, ReadStopsAtABlankLineWhichSetSkips)
{
    struct Case
    {
        const char* what;
        std::string text;
        Items read;
    } cases[] = {
        {"between two lines", "A=\"1\"\n\n\nB=\"2\"\n", {{"A", "1"}}},
        {"first", "\nA=\"1\"\nB=\"2\"\n", {}},
        {"last", "A=\"1\"\nB=\"2\"\n\n", {{"A", "1"}, {"B", "2"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        testbench::writeFile(path, c.text);
        Items items;
        EXPECT_EQ(bmcReleaseFileRead(path, items), -1);
        EXPECT_EQ(items, c.read);

        EXPECT_EQ(bmcReleaseFileItemSet(path, "A", "3"), 0);
        EXPECT_EQ(testbench::readFile(path), "A=\"3\"\nB=\"2\"\n");
        items.clear();
        EXPECT_EQ(bmcReleaseFileRead(path, items), 0);
    }
}

TEST_F(ReleaseFileTest, MissingFileReadsAsFailureAndIsCreatedBySet)
{
    Items items;
    EXPECT_EQ(bmcReleaseFileRead(path, items), -1);
    EXPECT_EQ(bmcReleaseFileItemSet(path, "VERSION_ID", "2.0"), 0);
    EXPECT_EQ(testbench::readFile(path), "VERSION_ID=\"2.0\"\n");
    struct stat st
    {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ReleaseFileTest, WriteSortsKeysAndReplacesTheFileWhole)
{
    testbench::writeFile(path, "OLD=\"gone\"\n");
    ::chmod(path.c_str(), 0640);
    ASSERT_EQ(bmcReleaseFileWrite(path, {{"b", "2"}, {"B", "1"}, {"a", ""}}),
              0);
    EXPECT_EQ(testbench::readFile(path), "B=\"1\"\na=\"\"\nb=\"2\"\n");
    struct stat st
    {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing but the file itself is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                            fs::directory_iterator()),
              1);
}

// The release file gets the mode fopen() leaves: 0666 less the
// umask when made, its own when rewritten.
TEST_F(ReleaseFileTest, TheFileGetsTheModeFopenLeaves)
{
    testbench::expectFopenModes({{path, "NAME=\"old\"\n"}}, [&] {
        EXPECT_EQ(bmcReleaseFileItemSet(path, "NAME", "new"), 0);
    });
}

TEST_F(ReleaseFileTest, UnchangedValueDoesNotRewrite)
{
    testbench::writeFile(path, "NAME=\"bios\"\nVERSION_ID=\"2.0\"\n");
    struct stat before
    {};
    ::stat(path.c_str(), &before);
    EXPECT_EQ(bmcReleaseFileItemSet(path, "VERSION_ID", "2.0"), 0);
    struct stat after
    {};
    ::stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(ReleaseFileTest, UnsafeValuesAndKeysAreRefused)
{
    const std::string original = "VERSION_ID=\"2.0\"\n";
    testbench::writeFile(path, original);
    const char* values[] = {"a\nB=\"x\"", "a\rb",      "a\"b",
                            "a\\b",       "$(reboot)", "`reboot`"};
    for (const char* value : values)
    {
        SCOPED_TRACE(value);
        EXPECT_EQ(bmcReleaseFileItemSet(path, "VERSION_ID", value), -1);
    }
    const char* keys[] = {"", "A=B", "A\nB"};
    for (const char* key : keys)
    {
        EXPECT_EQ(bmcReleaseFileItemSet(path, key, "1"), -1);
    }
    EXPECT_EQ(bmcReleaseFileWrite(path, {{"A", "x\ny"}}), -1);
    EXPECT_EQ(testbench::readFile(path), original);
}

TEST_F(ReleaseFileTest, WriteRefusesAFifo)
{
    // A release file linked to a FIFO is refused and left as it is.
    const std::string fifo = dir.path() + "/fifo";
    testbench::makeNotAFile(fifo, testbench::NotAFile::fifo);
    fs::create_symlink(fifo, path);
    testbench::StdoutCapture out;
    EXPECT_EQ(bmcReleaseFileWrite(path, {{"VERSION_ID", "2.0"}}), -1);
    EXPECT_EQ(out.text(), "Open file " + path + " failed.");
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
}

// A release file linked to a character device is switched off: it reads
// as empty and takes writes silently, and the link stays.
TEST_F(ReleaseFileTest, AFileLinkedToADeviceReadsEmptyAndTakesWrites)
{
    for (const char* device : {"/dev/null", "/dev/zero"})
    {
        SCOPED_TRACE(device);
        fs::remove(path);
        fs::create_symlink(device, path);
        testbench::StdoutCapture out;
        Items items{{"KEPT", "x"}};
        EXPECT_EQ(bmcReleaseFileRead(path, items), 0);
        EXPECT_EQ(items, (Items{{"KEPT", "x"}}));
        EXPECT_EQ(bmcReleaseFileWrite(path, {{"VERSION_ID", "2.0"}}), 0);
        EXPECT_EQ(bmcReleaseFileItemSet(path, "VERSION_ID", "2.0"), 0);
        EXPECT_EQ(out.text(), "");
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fs::status(path).type(), fs::file_type::character);
        // No temporary file was made beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                                fs::directory_iterator()),
                  1);
    }
}

TEST_F(ReleaseFileTest, UnreadableFileIsNotRewritten)
{
    // A directory in the file's place cannot be read as a file.
    fs::create_directory(path);
    EXPECT_EQ(bmcReleaseFileItemSet(path, "VERSION_ID", "2.0"), -1);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(ReleaseFileTest, WhatIsNoRegularFileIsNeitherReadNorReplaced)
{
    for (const auto& c : fwstate_test::notAFileCases)
    {
        if (c.kind == testbench::NotAFile::zeroDevice)
        {
            continue; // a device: switched off (above)
        }
        SCOPED_TRACE(c.reason);
        fs::remove_all(path);
        testbench::makeNotAFile(path, c.kind);
        const auto before = fs::symlink_status(path).type();
        Items items;
        {
            testbench::StdoutCapture out;
            EXPECT_EQ(bmcReleaseFileRead(path, items), -1);
            EXPECT_THAT(out.text(),
                        ::testing::HasSubstr("Read file " + path +
                                             " failed: " + c.reason + "."));
        }
        EXPECT_THAT(items, ::testing::IsEmpty());
        EXPECT_EQ(bmcReleaseFileItemSet(path, "VERSION_ID", "2.0"), -1);
        EXPECT_EQ(fs::symlink_status(path).type(), before);
    }
}

TEST_F(ReleaseFileTest, ExistingEntriesSurviveAnUpdate)
{
    struct Case
    {
        const char* what;
        std::string kept; // lines the update must write back as they were
    } cases[] = {
        {"quotes in a value", "PRETTY=\"say \\\"hi\\\"\"\n"},
        // More than the 4 MiB an earlier reader stopped at.
        {"a line of 5 MiB",
         "NOTES=\"" + std::string(std::size_t{5} << 20, 'x') + "\"\n"},
        // Lines a new key or value could not be, kept all the same.
        {"an empty key", "=\"x\"\n"},
        {"a CR in a key", "A\rB=\"v\"\n"},
        {"a CR in a value", "C=\"a\rb\"\n"},
        // Lines another program wrote, which the reading rule does not
        // take as they are: they are not read back to be written.
        {"an unquoted value", "ID=bios\n"},
        {"a CRLF line", "NAME=\"Firmware\"\r\n"},
        {"a line without \"=\"", "PLAIN\n"},
        {"a lone CR", "\r\n"},
        {"a key read twice", "A=\"1\"\nA=2\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        testbench::writeFile(path, c.kept + "VERSION_ID=\"1\"\n");
        EXPECT_EQ(bmcReleaseFileItemSet(path, "VERSION_ID", "2"), 0);
        EXPECT_EQ(testbench::readFile(path), c.kept + "VERSION_ID=\"2\"\n");
    }
}

// Setting a key writes its one line among the others in key order; the
// others stand as they were, a last line without its line end given one.
TEST_F(ReleaseFileTest, TheSetLineTakesItsPlaceInKeyOrder)
{
    testbench::writeFile(path, "NAME=\"Firmware\"\r\n"
                               "VERSION_ID=\"1.0\"\n"
                               "ID=bios\n"
                               "VERSION_ID=1.1\n"
                               "BUILD_DATE='x'");
    EXPECT_EQ(bmcReleaseFileItemSet(path, "VERSION_ID", "2.0"), 0);
    EXPECT_EQ(testbench::readFile(path), "BUILD_DATE='x'\n"
                                         "ID=bios\n"
                                         "NAME=\"Firmware\"\r\n"
                                         "VERSION_ID=\"2.0\"\n");
    EXPECT_EQ(bmcReleaseFileItemSet(path, "HOST", "a b"), 0);
    EXPECT_EQ(testbench::readFile(path), "BUILD_DATE='x'\n"
                                         "HOST=\"a b\"\n"
                                         "ID=bios\n"
                                         "NAME=\"Firmware\"\r\n"
                                         "VERSION_ID=\"2.0\"\n");
}

// A key is unchanged only when its line already is the one a set writes:
// a line that merely reads back as the value (its outer characters
// dropped) is rewritten, so that the file then holds the value.
TEST_F(ReleaseFileTest, ALineThatOnlyReadsAsTheValueIsRewritten)
{
    const char* lines[] = {"VERSION_ID=12.03\n", "VERSION_ID=\"2.0\"\r\n",
                           "VERSION_ID='2.0'\n"};
    for (const char* line : lines)
    {
        SCOPED_TRACE(line);
        testbench::writeFile(path, std::string("A=1\n") + line);
        EXPECT_EQ(bmcReleaseFileItemSet(path, "VERSION_ID", "2.0"), 0);
        EXPECT_EQ(testbench::readFile(path), "A=1\nVERSION_ID=\"2.0\"\n");
    }
}

} // namespace
