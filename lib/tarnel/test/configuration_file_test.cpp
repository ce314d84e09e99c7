/*
 * Tests the C configuration library against real files in a fresh temporary directory.
 * json_config_load reads or creates a JSON object of sections, get and set calls work on the
 * handle, and json_config_release writes it back and frees it. The tests also cover the
 * environment-file reader systemd_env_file_read and get_system_lock_status. Each TEST_F gets its
 * own directory and syslog capture from the fixture, so checks on log.text() see only lines logged
 * since that test began. Calls must run in the order load, then get/set/delete/list, then release.
 * A failed release leaves the handle usable for a later release.
 */
#include "tarnel/configuration_file.h"
#include "tarnel/temp_file.hpp"
#include "testbench/capture.hpp"
#include "testbench/child.hpp"
#include "testbench/file_modes.hpp"
#include "testbench/testbench.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;
using testbench::readFile;
using testbench::writeFile;

// The exact bytes the library writes for a tree with no sections. Both a newly created file and
// one recreated from unparsable text are compared against it.
constexpr const char* emptyFile = "{\n}";

// The path lies two directories below a directory that starts empty, so a first load must create
// etc/psu itself.
class ConfigFileTest : public ::testing::Test
{
protected:
    // For example, "etc" gives the temporary directory's path followed by "/etc".
    std::string at(const std::string& relative) const
    {
        return dir.path() + "/" + relative;
    }
    // The names in the directory of the configuration file.
    std::vector<std::string> entries(const std::string& directory) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(directory))
        {
            names.push_back(e.path().filename());
        }
        // Sorting makes the result independent of directory order. Because "config.json" sorts
        // before any "config.json.tmp..." name, a leftover temporary file lands at index 1.
        std::sort(names.begin(), names.end());
        return names;
    }

    testbench::TempDir dir;
    // Captures only this process's syslog lines. The text accumulates until clear() is called.
    testbench::SyslogCapture log{testbench::Scope::thisProcess};
    // Members are initialised in declaration order, so dir exists before at() is called here.
    const std::string path = at("etc/psu/config.json");
};

TEST_F(ConfigFileTest, missingDirectoryAndFileAreCreated)
{
    // A null lock path and zero flags load without taking any lock.
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    EXPECT_EQ(readFile(path), emptyFile);
    EXPECT_THAT(log.text(), HasSubstr("Configue file " + path +
                                      " not exist, create it ...\n"));
    // The outputs start as a non-null bogus pointer and -1, so the checks below prove the call
    // itself writes NULL and 0 for a tree without sections.
    char** names = reinterpret_cast<char**>(1);
    int count = -1;
    EXPECT_EQ(json_config_get_section_list(conf, &names, &count), 0);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(json_config_release(conf), 0);
    // The release writes nothing here, because the handle was never changed after the file was
    // created.
    EXPECT_EQ(readFile(path), emptyFile);
}

TEST_F(ConfigFileTest, textThatIsNotJsonIsRecreatedEmpty)
{
    // Both unparsable text and an empty file count as not JSON, and each is replaced by emptyFile
    // during the load.
    for (const char* text : {"not json {", ""})
    {
        writeFile(path, text);
        json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
        ASSERT_NE(conf, nullptr);
        EXPECT_EQ(readFile(path), emptyFile);
        char buf[16];
        // A missing section yields 1, the same code that setGetAndCaseInsensitiveLookup gets for a
        // missing section or item.
        EXPECT_EQ(json_config_get_string(conf, "a", "b", buf, sizeof(buf)), 1);
        EXPECT_EQ(json_config_release(conf), 0);
    }
    EXPECT_THAT(log.text(), HasSubstr("Failed parsing file " + path +
                                      ", recreate it...\n"));
}

TEST_F(ConfigFileTest, unusableFilesAreRefusedAndLeftAlone)
{
    // JSON that is not an object of sections is not overwritten.
    writeFile(path, "[1, 2]");
    // Valid JSON that is not an object fails the load with NULL, and the file keeps its bytes
    // rather than being recreated.
    EXPECT_EQ(json_config_load(path.c_str(), nullptr, 0), nullptr);
    EXPECT_EQ(readFile(path), "[1, 2]");
    EXPECT_THAT(log.text(), HasSubstr("is not a JSON object"));

    // A directory where the file should be.
    fs::create_directories(at("dir.json"));
    // The directory must survive the refused load.
    EXPECT_EQ(json_config_load(at("dir.json").c_str(), nullptr, 0), nullptr);
    EXPECT_TRUE(fs::is_directory(at("dir.json")));
    EXPECT_THAT(log.text(), HasSubstr("is not a regular file"));

    EXPECT_EQ(json_config_load(nullptr, nullptr, 0), nullptr);
    // Release of a null handle returns -1 and logs instead of crashing.
    EXPECT_EQ(json_config_release(nullptr), -1);
    EXPECT_THAT(log.text(), HasSubstr("Input conf is NULL!\n"));
}

// What stands at the path in place of a configuration or environment
// file is refused with its reason and left as it is: never waited on (a
// FIFO without a writer). Both readers take a character device as a file
// switched off (below).
TEST_F(ConfigFileTest, whatIsNoConfigurationFileIsRefusedWithoutBlocking)
{
    testbench::makeDirs(at("etc"));
    for (const auto& row : testbench::refusedFiles(std::size_t{4} << 20))
    {
        // A row without a thing is skipped.
        if (!row.thing)
        {
            continue; // a regular file of any size is read whole (below)
        }
        SCOPED_TRACE(row.name);
        const std::string file = at(std::string("etc/") + row.name);
        testbench::placeRefusedFile(file, row);
        // symlink_status looks at the entry itself, not a link's target. Comparing it after both
        // reads shows neither reader replaced or removed what was placed there.
        const auto kind = fs::symlink_status(file).type();

        // The zero-device row is skipped for both readers.
        // aFileLinkedToADeviceReadsEmptyAndTakesNoWrite and
        // anEnvironmentFileLinkedToADeviceHoldsNoKey show each reader takes a character device as
        // switched off, not refused.
        if (row.thing != testbench::NotAFile::zeroDevice)
        {
            // The loader refuses the entry with NULL and the line below rather than opening it;
            // opening a FIFO with no writer would block.
            EXPECT_EQ(json_config_load(file.c_str(), nullptr, 0), nullptr);
            EXPECT_THAT(log.text(), HasSubstr("Configure file " + file +
                                              " is not a regular file\n"));
        }
        if (row.thing != testbench::NotAFile::zeroDevice)
        {
            char value[8] = "";
            // The environment reader returns -1 and logs the row's own reason text after the file
            // name.
            EXPECT_EQ(
                systemd_env_file_read(file.c_str(), "K", value, sizeof(value)),
                -1);
            EXPECT_THAT(log.text(), HasSubstr("Unable to read file " + file +
                                              ": " + row.reason + "\n"));
        }

        EXPECT_EQ(fs::symlink_status(file).type(), kind);
    }
}

TEST_F(ConfigFileTest, aFileOfAnySizeIsReadWhole)
{
    // Beyond the 4 MiB an earlier reader stopped at.
    const std::string big((std::size_t{5} << 20), 'x');
    // The 5 MiB value sits before a second item, so reading "v" proves the text after it was
    // parsed too.
    writeFile(path, R"({"s": {"big": ")" + big + R"(", "v": "end"}})");
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr) << log.text();
    // One byte more than the value, to hold the terminator; getStringSizeBoundary shows a buffer
    // without that byte is refused.
    std::string value(big.size() + 1, '\0');
    EXPECT_EQ(json_config_get_string(conf, "s", "big", value.data(),
                                     static_cast<int>(value.size())),
              0);
    // c_str() stops at the first NUL, so only the copied string is compared, not the buffer's
    // spare byte.
    EXPECT_EQ(value.c_str(), big);
    char last[8] = "";
    EXPECT_EQ(json_config_get_string(conf, "s", "v", last, sizeof(last)), 0);
    EXPECT_STREQ(last, "end");
    EXPECT_EQ(json_config_release(conf), 0);

    const std::string env = at("etc/default/service");
    writeFile(env, "BIG=" + big + "\nK=v\n");
    EXPECT_EQ(systemd_env_file_read(env.c_str(), "K", last, sizeof(last)), 0);
    // The value keeps its line's newline. The 5 MiB BIG line before it must be read past to reach
    // K.
    EXPECT_STREQ(last, "v\n");
}

// A file whose text cannot be held in memory (1 TiB, taking no room on
// disk) fails the load as an unreadable one: NULL, a line saying why, the
// file kept, and the caller lives on.
TEST_F(ConfigFileTest, aFileBeyondMemoryFailsTheLoadAndIsKept)
{
    writeFile(path, "");
    // 1 << 40 bytes is 1 TiB. truncate makes it a sparse file, so it uses no disk room.
    constexpr off_t huge = off_t{1} << 40;
    ASSERT_EQ(truncate(path.c_str(), huge), 0);
    const std::string lock = at("run/lock/psu/config.lock");

    // A lock path is given here, so the failure also has to leave the lock without hanging the
    // caller.
    EXPECT_EQ(json_config_load(path.c_str(), lock.c_str(), 0), nullptr);
    EXPECT_THAT(log.text(), HasSubstr("Unable to read file " + path +
                                      ": Cannot allocate memory\n"));
    // get_system_lock_status reports 0 when it cannot load the file.
    EXPECT_EQ(get_system_lock_status(path.c_str(), "s", "v"), 0);
    EXPECT_EQ(fs::file_size(path), static_cast<std::uintmax_t>(huge));
    // Only config.json is present, so the failed load neither recreated the file nor left a
    // temporary beside it.
    EXPECT_EQ(entries(at("etc/psu")),
              (std::vector<std::string>{"config.json"}));
}

TEST_F(ConfigFileTest, unreadableFileIsNeitherRecreatedNorLost)
{
    // Only root can make a file that a lower-privileged child cannot read.
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to run a loader without read access";
    }
    // A file the loader may not read, in a directory it may write.
    const std::string original = R"({"s": {"v": "keep"}})";
    writeFile(path, original);
    // The file is owned by the test's root user with mode 0600, so the child below gets a
    // permission error on reading it.
    chmod(path.c_str(), 0600);
    // 0755 lets the child reach etc/psu. With 0777 on etc/psu itself, the child could create or
    // replace files there, so the test would catch a recreate.
    for (const auto& d : {dir.path(), at("etc")})
    {
        fs::permissions(d, fs::perms(0755));
    }
    fs::permissions(at("etc/psu"), fs::perms(0777));
    testbench::runInChild([&] {
        ASSERT_EQ(setgid(65534), 0);
        ASSERT_EQ(setuid(65534), 0);
        // The load fails instead of treating the unreadable file as missing and writing an empty
        // one.
        EXPECT_EQ(json_config_load(path.c_str(), nullptr, 0), nullptr);
        EXPECT_EQ(get_system_lock_status(path.c_str(), "s", "v"), 0);
    });
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(entries(at("etc/psu")),
              (std::vector<std::string>{"config.json"}));
}

TEST_F(ConfigFileTest, setGetAndCaseInsensitiveLookup)
{
    writeFile(path, R"({"PSU": {"Model": "a", "count": 2}})");
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    char buf[32];
    double number = 0;
    // Section and item names match regardless of case: "Psu"/"model" finds "PSU"/"Model".
    EXPECT_EQ(json_config_get_string(conf, "Psu", "model", buf, sizeof(buf)),
              0);
    EXPECT_STREQ(buf, "a");
    EXPECT_EQ(json_config_get_number(conf, "psu", "COUNT", &number), 0);
    EXPECT_EQ(number, 2);
    // Reads leave dirty at 0. The first set below raises it to 1, which is what makes release
    // write the file.
    EXPECT_EQ(conf->dirty, 0);

    // Replacing keeps the stored spelling; new items and sections are added.
    EXPECT_EQ(json_config_set_string(conf, "psu", "MODEL", "b"), 0);
    EXPECT_EQ(conf->dirty, 1);
    EXPECT_EQ(json_config_set_number(conf, "PSU", "Count", 3.5), 0);
    EXPECT_EQ(json_config_set_string(conf, "Fan", "mode", "auto"), 0);
    EXPECT_EQ(json_config_set_number(conf, "Fan", "rate", 40), 0);
    EXPECT_EQ(json_config_get_string(conf, "PSU", "Model", buf, sizeof(buf)),
              0);
    EXPECT_STREQ(buf, "b");
    EXPECT_EQ(json_config_get_number(conf, "PSU", "count", &number), 0);
    EXPECT_EQ(number, 3.5);

    // Missing section or item.
    EXPECT_EQ(json_config_get_string(conf, "none", "Model", buf, sizeof(buf)),
              1);
    EXPECT_EQ(json_config_get_string(conf, "PSU", "none", buf, sizeof(buf)), 1);
    EXPECT_EQ(json_config_get_number(conf, "none", "count", &number), 1);
    EXPECT_EQ(json_config_get_number(conf, "PSU", "none", &number), 1);

    // A value of the other kind is refused rather than misread.
    EXPECT_EQ(json_config_get_string(conf, "PSU", "count", buf, sizeof(buf)),
              -1);
    EXPECT_EQ(json_config_get_number(conf, "PSU", "Model", &number), -1);
    // A section name that holds an item, not a section.
    EXPECT_EQ(json_config_set_string(conf, "PSU", "leaf", "x"), 0);
    // Section names and item names are separate: "leaf" becomes both an item of PSU and a
    // top-level section, and the item still reads back.
    EXPECT_EQ(json_config_set_string(conf, "leaf", "x", "y"), 0);
    EXPECT_EQ(json_config_get_string(conf, "PSU", "leaf", buf, sizeof(buf)), 0);

    ASSERT_EQ(json_config_release(conf), 0);
    // The write-back uses tab indentation, a tab after each colon, and no trailing newline.
    // Numbers print as 3.5 and 40.
    EXPECT_EQ(readFile(path), "{\n"
                              "\t\"PSU\":\t{\n"
                              "\t\t\"Model\":\t\"b\",\n"
                              "\t\t\"count\":\t3.5,\n"
                              "\t\t\"leaf\":\t\"x\"\n"
                              "\t},\n"
                              "\t\"Fan\":\t{\n"
                              "\t\t\"mode\":\t\"auto\",\n"
                              "\t\t\"rate\":\t40\n"
                              "\t},\n"
                              "\t\"leaf\":\t{\n"
                              "\t\t\"x\":\t\"y\"\n"
                              "\t}\n"
                              "}");
}

TEST_F(ConfigFileTest, nullArgumentsAreRefused)
{
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    char buf[8];
    double number = 0;
    // Every call with a null handle, name, output or value returns -1.
    EXPECT_EQ(json_config_set_string(nullptr, "s", "i", "v"), -1);
    EXPECT_EQ(json_config_set_string(conf, nullptr, "i", "v"), -1);
    EXPECT_EQ(json_config_set_string(conf, "s", nullptr, "v"), -1);
    EXPECT_EQ(json_config_set_string(conf, "s", "i", nullptr), -1);
    EXPECT_EQ(json_config_set_number(conf, nullptr, "i", 1), -1);
    EXPECT_EQ(json_config_set_number(conf, "s", nullptr, 1), -1);
    EXPECT_EQ(json_config_get_string(conf, "s", "i", nullptr, 8), -1);
    EXPECT_EQ(json_config_get_string(nullptr, "s", "i", buf, 8), -1);
    EXPECT_EQ(json_config_get_number(conf, "s", "i", nullptr), -1);
    EXPECT_EQ(json_config_get_number(conf, nullptr, "i", &number), -1);
    // None of the refused sets raised dirty, so release below has nothing to write.
    EXPECT_EQ(conf->dirty, 0);
    EXPECT_THAT(log.text(), HasSubstr("or value("));
    EXPECT_EQ(json_config_release(conf), 0);
}

TEST_F(ConfigFileTest, getStringSizeBoundary)
{
    writeFile(path, R"({"s": {"name": "abcd"}})");
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    char buf[8] = "xxxxxxx";
    // The size counts the terminator: "abcd" needs 5 bytes. With 4, the call returns -1, logs
    // length(5) and leaves the buffer untouched.
    EXPECT_EQ(json_config_get_string(conf, "s", "name", buf, 4), -1);
    EXPECT_STREQ(buf, "xxxxxxx");
    EXPECT_THAT(log.text(),
                HasSubstr("Item name in section s value length(5) is too "
                          "big!\n"));
    EXPECT_EQ(json_config_get_string(conf, "s", "name", buf, 5), 0);
    EXPECT_STREQ(buf, "abcd");
    // A negative size is refused.
    EXPECT_EQ(json_config_get_string(conf, "s", "name", buf, -1), -1);
    EXPECT_EQ(json_config_release(conf), 0);
}

TEST_F(ConfigFileTest, untouchedFileKeepsItsBytes)
{
    // Irregular spacing and a trailing newline make any rewrite visible in the byte comparison
    // below.
    const std::string text = "{ \"A\" : {\"b\":\"c\"} ,\"D\":{}}  \n";
    writeFile(path, text);
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    char buf[8];
    EXPECT_EQ(json_config_get_string(conf, "a", "B", buf, sizeof(buf)), 0);
    EXPECT_EQ(json_config_release(conf), 0);
    EXPECT_EQ(readFile(path), text);

    // Deleting something that is not there still rewrites the file.
    conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    // Deleting an item or section that is not there still marks the handle dirty, so the release
    // below rewrites the file in the library's own format.
    json_config_delete_item(conf, "A", "missing");
    json_config_delete_item(conf, "missing", "b");
    EXPECT_EQ(json_config_release(conf), 0);
    EXPECT_EQ(readFile(path),
              "{\n\t\"A\":\t{\n\t\t\"b\":\t\"c\"\n\t},\n\t\"D\":\t{\n\t}\n}");
}

TEST_F(ConfigFileTest, listsAndDeletes)
{
    writeFile(path, R"({"one": {"x": 1, "Y": "2", "z": 3}, "Two": {},
                        "three": {"k": 0}})");
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    auto names = [](char** list, int count) {
        // Copies count entries from the returned array into strings, so the list can be freed
        // right after the comparison.
        return std::vector<std::string>(list, list + count);
    };
    char** list = nullptr;
    int count = 0;
    ASSERT_EQ(json_config_get_section_list(conf, &list, &count), 0);
    // Sections come back in file order with their stored spelling.
    EXPECT_EQ(names(list, count),
              (std::vector<std::string>{"one", "Two", "three"}));
    json_config_free_list(list);
    // The item list is found case-insensitively: "ONE" finds "one".
    ASSERT_EQ(json_config_get_item_list(conf, "ONE", &list, &count), 0);
    EXPECT_EQ(names(list, count), (std::vector<std::string>{"x", "Y", "z"}));
    json_config_free_list(list);
    // An existing empty section gives 0 with a NULL list and count 0. A missing section gives 1.
    EXPECT_EQ(json_config_get_item_list(conf, "two", &list, &count), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(json_config_get_item_list(conf, "four", &list, &count), 1);
    // Freeing a null list is accepted.
    json_config_free_list(nullptr);

    // Deletes match case-insensitively: "y" removes "Y", and "TWO" removes "Two".
    json_config_delete_item(conf, "one", "y");
    json_config_delete_section(conf, "TWO");
    ASSERT_EQ(json_config_get_section_list(conf, &list, &count), 0);
    EXPECT_EQ(names(list, count), (std::vector<std::string>{"one", "three"}));
    json_config_free_list(list);
    ASSERT_EQ(json_config_get_item_list(conf, "one", &list, &count), 0);
    EXPECT_EQ(names(list, count), (std::vector<std::string>{"x", "z"}));
    json_config_free_list(list);
    EXPECT_EQ(json_config_release(conf), 0);
    EXPECT_EQ(readFile(path),
              "{\n\t\"one\":\t{\n\t\t\"x\":\t1,\n\t\t\"z\":\t3\n"
              "\t},\n\t\"three\":\t{\n\t\t\"k\":\t0\n\t}\n}");
}

TEST_F(ConfigFileTest, writeBackReplacesTheFileWhole)
{
    writeFile(path, R"({"s": {"v": "old"}})");
    // A second name for the old file shows it is never rewritten in place.
    const std::string oldLink = at("old-link");
    // The hard link keeps pointing at the old inode. It still holding the old text after release
    // shows the new text went into a new file put in path's place.
    ASSERT_EQ(link(path.c_str(), oldLink.c_str()), 0);
    chmod(path.c_str(), 0640);

    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    ASSERT_EQ(json_config_set_string(conf, "s", "v", "new"), 0);
    ASSERT_EQ(json_config_release(conf), 0);
    EXPECT_EQ(readFile(path), "{\n\t\"s\":\t{\n\t\t\"v\":\t\"new\"\n\t}\n}");
    EXPECT_EQ(readFile(oldLink), R"({"s": {"v": "old"}})");
    // The new file takes the old file's 0640, not a default mode.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read |
                                                  fs::perms::owner_write |
                                                  fs::perms::group_read);
    // Only config.json remains, so the write-back's temporary file was renamed or removed.
    EXPECT_EQ(entries(fs::path(path).parent_path()),
              (std::vector<std::string>{"config.json"}));
}

// A file the library makes (a missing one, one recreated from text that is
// not JSON) gets 0666 less the umask, as fopen(path, "w+") makes it; one it
// writes back keeps its mode.
TEST_F(ConfigFileTest, filesGetTheModesFopenLeaves)
{
    struct Case
    {
        const char* old; // the old file's text
        bool set;        // whether the handle changes anything
    };
    // "not json" with no set exercises a file recreated during the load. "{}" with a set exercises
    // a file written back at release.
    for (const Case& c : {Case{"not json", false}, Case{"{}", true}})
    {
        SCOPED_TRACE(c.old);
        testbench::expectFopenModes({{path, c.old}}, [&] {
            json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
            ASSERT_NE(conf, nullptr);
            if (c.set)
            {
                EXPECT_EQ(json_config_set_string(conf, "Psu", "model", "x"), 0);
            }
            EXPECT_EQ(json_config_release(conf), 0);
        });
    }
}

TEST_F(ConfigFileTest, writeBackRemovesTemporariesOfKilledWriters)
{
    writeFile(path, R"({"s": {"v": "old"}})");
    // A writer killed mid-write leaves its temporary file behind.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0)
    {
        std::string tmp;
        tarnel::UniqueFd fd = tarnel::createTempBeside(path, tmp);
        tarnel::writeAll(fd.get(), "{\"s\": {\"v\": \"hal");
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Its file: "config.json.tmp.<its pid>.<n>".
    const std::string dead = entries(at("etc/psu")).at(1);
    ASSERT_THAT(dead, ::testing::StartsWith("config.json.tmp." +
                                            std::to_string(writer) + "."));
    // A writer still at work holds its file locked; names of other
    // patterns or targets are not temporaries of this file.
    writeFile(at("etc/psu/config.json.tmp.99.1"), "in progress");
    const int live =
        open(at("etc/psu/config.json.tmp.99.1").c_str(), O_RDONLY | O_CLOEXEC);
    // Holding an exclusive flock marks this temporary file as one a live writer is still using, so
    // the write-back must leave it alone.
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    // "keep" does not follow the pid and number pattern, and "other.json" temporaries belong to
    // another target file. Both must survive.
    writeFile(at("etc/psu/config.json.tmp.keep"), "x");
    writeFile(at("etc/psu/other.json.tmp.5.0"), "x");
    EXPECT_EQ(entries(at("etc/psu")),
              (std::vector<std::string>{
                  "config.json", dead, "config.json.tmp.99.1",
                  "config.json.tmp.keep", "other.json.tmp.5.0"}));

    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    ASSERT_EQ(json_config_set_string(conf, "s", "v", "new"), 0);
    ASSERT_EQ(json_config_release(conf), 0);
    // The lock is closed only after release, so it was held throughout the write-back.
    close(live);
    // Of the entries, only the dead writer's temporary file is gone.
    EXPECT_EQ(entries(at("etc/psu")),
              (std::vector<std::string>{"config.json", "config.json.tmp.99.1",
                                        "config.json.tmp.keep",
                                        "other.json.tmp.5.0"}));
    EXPECT_THAT(readFile(path), HasSubstr("new"));
}

TEST_F(ConfigFileTest, writeBackThroughSymbolicLinkKeepsTheLink)
{
    const std::string real = at("real.json");
    writeFile(real, "{}");
    fs::create_directories(fs::path(path).parent_path());
    // path is a link to real.json. The write-back must update real.json and leave the link itself
    // in place.
    fs::create_symlink(real, path);
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    ASSERT_EQ(json_config_set_number(conf, "s", "n", 1), 0);
    ASSERT_EQ(json_config_release(conf), 0);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(readFile(real), "{\n\t\"s\":\t{\n\t\t\"n\":\t1\n\t}\n}");
}

TEST_F(ConfigFileTest, danglingSymbolicLinkGetsItsTargetCreated)
{
    // A relative link to a file that does not exist yet.
    fs::create_directories(fs::path(path).parent_path());
    fs::create_directories(at("data"));
    // The relative target resolves from the link's directory, etc/psu, up two levels to
    // data/config.json.
    fs::create_symlink("../../data/config.json", path);
    json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
    ASSERT_NE(conf, nullptr);
    // The load created the missing target through the link and filled it with emptyFile.
    EXPECT_EQ(readFile(at("data/config.json")), emptyFile);
    ASSERT_EQ(json_config_set_number(conf, "s", "n", 1), 0);
    ASSERT_EQ(json_config_release(conf), 0);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(readFile(at("data/config.json")),
              "{\n\t\"s\":\t{\n\t\t\"n\":\t1\n\t}\n}");
}

TEST_F(ConfigFileTest, failedWriteBackKeepsHandleAndTarget)
{
    const std::string directory = fs::path(path).parent_path();
    const std::string fifo = at("fifo");
    testbench::makeNotAFile(fifo, testbench::NotAFile::fifo);
    struct Case
    {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> repair;
        std::string logged;
    };
    // Each case breaks the target after the load. Release must then fail without disturbing what
    // it finds, and repair restores a state where a second release can succeed.
    const std::vector<Case> cases = {
        {"target replaced by a directory",
         [&] {
             fs::remove(path);
             fs::create_directories(path);
             writeFile(path + "/keep", "keep");
         },
         [&] { fs::remove_all(path); },
         "File " + path + " is not a regular file, it is left unchanged.\n"},
        {"directory removed", [&] { fs::remove_all(directory); },
         [&] { fs::create_directories(directory); },
         "Unable to open file " + path + "\n"},
        {"target linked to a FIFO",
         [&] {
             fs::remove(path);
             fs::create_symlink(fifo, path);
         },
         [&] { fs::remove(path); },
         "File " + path + " is not a regular file, it is left unchanged.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clearing the log makes each case's expected line come from this case only.
        log.clear();
        writeFile(path, "{}");
        json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
        ASSERT_NE(conf, nullptr);
        ASSERT_EQ(json_config_set_string(conf, "s", "v", "x"), 0);
        c.breakIt();
        // fs::status follows links, so the FIFO case records fifo. A release that opened the FIFO
        // for writing would block with no reader.
        const auto kind = fs::status(path).type();
        EXPECT_EQ(json_config_release(conf), -1);
        EXPECT_EQ(fs::status(path).type(), kind);
        EXPECT_THAT(log.text(), HasSubstr(c.logged));
        // In the directory case, the directory's contents are kept.
        if (fs::is_directory(path))
        {
            EXPECT_EQ(readFile(path + "/keep"), "keep");
        }
        if (fs::exists(directory))
        {
            // The failed release leaves no temporary file behind.
            EXPECT_EQ(entries(directory),
                      (std::vector<std::string>{"config.json"}));
        }
        // The handle is still whole: fix the cause and release again.
        c.repair();
        char buf[4];
        // The handle still holds the value set before the failure.
        EXPECT_EQ(json_config_get_string(conf, "s", "v", buf, sizeof(buf)), 0);
        EXPECT_EQ(json_config_release(conf), 0);
        EXPECT_EQ(readFile(path), "{\n\t\"s\":\t{\n\t\t\"v\":\t\"x\"\n\t}\n}");
    }
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
}

// An environment file linked to a device is switched off: it reads as
// empty, so no key is in it, and nothing is logged.
TEST_F(ConfigFileTest, anEnvironmentFileLinkedToADeviceHoldsNoKey)
{
    const std::string env = at("etc/env");
    fs::create_directories(at("etc"));
    // Both devices are linked in turn. The reader returns -2 without any log line, and the value
    // buffer keeps "kept".
    for (const char* device : {"/dev/null", "/dev/zero"})
    {
        fs::remove(env);
        fs::create_symlink(device, env);
        char value[8] = "kept";
        EXPECT_EQ(systemd_env_file_read(env.c_str(), "K", value, sizeof(value)),
                  -2);
        EXPECT_STREQ(value, "kept");
    }
    EXPECT_EQ(log.text(), "");
}

// Linking a file to the null device switches it off: a file that is, or
// links to, a character device loads as an empty tree without a byte read
// and takes its write-back without a byte written.
TEST_F(ConfigFileTest, aFileLinkedToADeviceReadsEmptyAndTakesNoWrite)
{
    const std::string directory = fs::path(path).parent_path();
    fs::create_directories(directory);
    const std::string device = at("null");
    testbench::makeNotAFile(device, testbench::NotAFile::nullDevice);
    const std::string zero = at("zero");
    testbench::makeNotAFile(zero, testbench::NotAFile::zeroDevice);
    struct Case
    {
        const char* what;
        std::string target;
        // When true, a regular file is loaded first and replaced by the link before release. This
        // shows the write-back checks the target again at release time.
        bool linkedAfterLoad;
    } cases[] = {
        {"linked to the null device", device, false},
        {"linked to the zero device", zero, false},
        {"linked to the null device after the load", device, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        if (c.linkedAfterLoad)
        {
            writeFile(path, R"({"s": {"v": "old"}})");
        }
        else
        {
            fs::create_symlink(c.target, path);
        }
        json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
        ASSERT_NE(conf, nullptr) << log.text();
        if (c.linkedAfterLoad)
        {
            fs::remove(path);
            fs::create_symlink(c.target, path);
        }
        else
        {
            // A device linked before the load yields a tree with no sections.
            char** names = nullptr;
            int count = -1;
            EXPECT_EQ(json_config_get_section_list(conf, &names, &count), 0);
            EXPECT_EQ(count, 0);
        }
        ASSERT_EQ(json_config_set_string(conf, "s", "v", "x"), 0);
        // Release succeeds and the link remains pointing at the character device, so nothing
        // replaced it.
        EXPECT_EQ(json_config_release(conf), 0);
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fs::status(path).type(), fs::file_type::character);
        EXPECT_EQ(entries(directory),
                  (std::vector<std::string>{"config.json"}));
    }
    // Linked devices are never reported as refused or recreated.
    EXPECT_THAT(log.text(), Not(HasSubstr("not a regular file")));
    EXPECT_THAT(log.text(), Not(HasSubstr("recreate")));
}

TEST_F(ConfigFileTest, failedWriteLeavesTheOriginalIntact)
{
    const std::string original = R"({"s": {"v": "original"}})";
    writeFile(path, original);
    // Files may not grow beyond 200 bytes in the child: the write fails.
    testbench::runInChild([&] {
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit old
        {};
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        small.rlim_cur = 200;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        json_config_t* conf = json_config_load(path.c_str(), nullptr, 0);
        ASSERT_NE(conf, nullptr);
        const std::string big(300, 'b');
        // A 300-byte value makes the written text exceed the 200-byte limit.
        ASSERT_EQ(json_config_set_string(conf, "s", "v", big.c_str()), 0);
        // The failed write-back returns -1, while path keeps its original text and no temporary
        // file remains.
        EXPECT_EQ(json_config_release(conf), -1);
        EXPECT_EQ(readFile(path), original);
        EXPECT_EQ(entries(fs::path(path).parent_path()),
                  (std::vector<std::string>{"config.json"}));
        // With the old limit back, the same handle's second release succeeds and writes the big
        // value.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        EXPECT_EQ(json_config_release(conf), 0);
        EXPECT_THAT(readFile(path), HasSubstr(big));
    });
    EXPECT_THAT(log.text(), HasSubstr("Write file " + path + " failed"));
}

TEST_F(ConfigFileTest, lockExcludesOtherProcessesUntilRelease)
{
    const std::string lock = at("run/lock/psu/config.lock");
    writeFile(path, R"({"s": {"n": 0}})");
    testbench::Signal held;
    testbench::Signal go;
    pid_t child = testbench::startChild([&] {
        // JSON_CONFIG_LOCK_NONBLOCK is passed to the child's load; the parent's load below passes
        // 0.
        json_config_t* conf = json_config_load(path.c_str(), lock.c_str(),
                                               JSON_CONFIG_LOCK_NONBLOCK);
        ASSERT_NE(conf, nullptr);
        // The lock descriptor is at least 3, so it lies beyond the standard input, output and
        // error descriptors.
        EXPECT_GE(conf->lock_fd, 3);
        // held is posted only after the child's load holds the lock, so the parent's checks below
        // run while it is taken.
        held.post();
        go.wait();
        // The child waits 200 ms before changing n. A parent load that did not wait for the lock
        // would read 0 rather than 1.
        usleep(200 * 1000);
        json_config_set_number(conf, "s", "n", 1);
        EXPECT_EQ(json_config_release(conf), 0);
    });
    ASSERT_TRUE(held.wait());
    struct stat st
    {};
    EXPECT_EQ(stat(lock.c_str(), &st), 0);
    go.post();

    // Waits until the child released: its change is visible.
    json_config_t* conf = json_config_load(path.c_str(), lock.c_str(), 0);
    ASSERT_NE(conf, nullptr);
    double n = -1;
    EXPECT_EQ(json_config_get_number(conf, "s", "n", &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(json_config_release(conf), 0);
    EXPECT_TRUE(testbench::childSucceeded(child));
}

TEST_F(ConfigFileTest, unopenableLockFileFailsTheLoad)
{
    fs::create_directories(at("lockdir"));
    // A directory at the lock path cannot be opened as the lock file, so the load returns NULL.
    EXPECT_EQ(json_config_load(path.c_str(), at("lockdir").c_str(), 0),
              nullptr);
    EXPECT_THAT(log.text(), HasSubstr("Unable to open lock file " +
                                      at("lockdir") + " with flag 0x42. "));
    // The lock is attempted before the configuration file is created, so its failure leaves no
    // file behind.
    EXPECT_FALSE(fs::exists(path));
}

struct EnvCase
{
    const char* key;
    // The size handed to the reader, counting the terminator.
    unsigned size;
    int result;
    const char* value;
};

class EnvFileTest : public ::testing::TestWithParam<EnvCase>
{};

TEST_P(EnvFileTest, readsValueAfterFirstEquals)
{
    testbench::TempDir dir;
    const std::string file = dir.path() + "/env";
    writeFile(file, "# comment\nNAME=a=b c\nEMPTY=\nNAMEX=other\nPLAIN\n"
                    "LONG=" +
                        std::string(2000, 'l') + "\nLAST=end");
    const auto& c = GetParam();
    // The buffer is one byte larger than the size passed, and filled with '?'.
    std::vector<char> value(c.size + 1, '?');
    EXPECT_EQ(systemd_env_file_read(file.c_str(), c.key, value.data(), c.size),
              c.result);
    // The value is only checked on success.
    if (c.result == 0)
    {
        EXPECT_STREQ(value.data(), c.value);
    }
}

// This is kept at namespace scope because the cases below store longValue.c_str(), which must
// outlive them.
const std::string longValue = std::string(2000, 'l') + "\n";
// "a=b c\n" is 6 characters, so size 7 fits and 6 returns -3. EMPTY yields just "\n". LONG needs
// 2000 letters, a newline and a terminator: 2002. NAMEX does not match NAME. NAM, which is NAME
// cut short, and PLAIN, which has no '=', give -2, as a missing key does. LAST ends the file
// without a newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvFileTest,
    ::testing::Values(EnvCase{"NAME", 64, 0, "a=b c\n"},
                      EnvCase{"NAME", 7, 0, "a=b c\n"},
                      EnvCase{"NAME", 6, -3, ""}, EnvCase{"EMPTY", 2, 0, "\n"},
                      EnvCase{"NAMEX", 64, 0, "other\n"},
                      EnvCase{"LAST", 64, 0, "end"},
                      EnvCase{"LONG", 2002, 0, longValue.c_str()},
                      EnvCase{"PLAIN", 64, -2, ""}, EnvCase{"NAM", 64, -2, ""},
                      EnvCase{"missing", 64, -2, ""}));

TEST(EnvFileErrorsTest, missingFileAndNullArguments)
{
    char value[8];
    EXPECT_EQ(systemd_env_file_read("/nonexistent/tarnel/env", "K", value,
                                    sizeof(value)),
              -1);
    // A missing file and a null path both return -1.
    EXPECT_EQ(systemd_env_file_read(nullptr, "K", value, sizeof(value)), -1);
}

TEST_F(ConfigFileTest, systemLockStatus)
{
    writeFile(path, R"({"lock": {"a": 1.7, "b": 2, "c": 0.5, "d": 1,
                                  "e": "1", "f": 1e300}})");
    // Here, 1.7 and 1 give 1, while 2, 0.5, the string "1" and 1e300 give 0, as do a missing item
    // or section.
    EXPECT_EQ(get_system_lock_status(path.c_str(), "lock", "a"), 1);
    EXPECT_EQ(get_system_lock_status(path.c_str(), "lock", "d"), 1);
    EXPECT_EQ(get_system_lock_status(path.c_str(), "lock", "b"), 0);
    EXPECT_EQ(get_system_lock_status(path.c_str(), "lock", "c"), 0);
    EXPECT_EQ(get_system_lock_status(path.c_str(), "lock", "e"), 0);
    EXPECT_EQ(get_system_lock_status(path.c_str(), "lock", "f"), 0);
    EXPECT_EQ(get_system_lock_status(path.c_str(), "lock", "missing"), 0);
    EXPECT_EQ(get_system_lock_status(path.c_str(), "none", "a"), 0);

    const std::string created = at("new/lock.json");
    // A missing file is created with emptyFile, and then reports 0.
    EXPECT_EQ(get_system_lock_status(created.c_str(), "lock", "a"), 0);
    EXPECT_EQ(readFile(created), emptyFile);

    ::testing::internal::CaptureStdout();
    // For a directory path the load fails. This failure is printed to standard output rather than
    // logged, and the call returns 0.
    EXPECT_EQ(get_system_lock_status(at("new").c_str(), "lock", "a"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Load config file " + at("new") + " failed.\n");
}

} // namespace
