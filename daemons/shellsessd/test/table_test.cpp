// The session table as the bus shows it: keys, hosts, counts, the utmp
// watch and its printed lines, and a missing utmp file.
#include "shellsessd_fixture.hpp"

#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shellsessd_test
{
namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

// A pid no process has (above the kernel's largest pid_max).
constexpr int32_t deadPid = 2147483000;

TEST_F(Shellsessd, TableListsUserProcessesByLine)
{
    int32_t live = getpid();
    ASSERT_TRUE(writeUtmp({
        {USER_PROCESS, "pts/0", "admin", "10.0.0.5", 812},
        {USER_PROCESS, "ttyS4", "root", "", live},
        {USER_PROCESS, "ttyS5", "root", "", deadPid},
        {USER_PROCESS, "pts/2", "op", "", 813},
        {LOGIN_PROCESS, "ttyS0", "LOGIN", "", live},
        {DEAD_PROCESS, "pts/7", "", "", 815},
        {USER_PROCESS, "pts/1", "first", "10.0.0.1", 900},
        {USER_PROCESS, "pts/1", "second", "10.0.0.2", 900},
        {USER_PROCESS, "pts/3", "adm\xFF", "h\xC3", 814},
        // U+FFFE and U+FDD0: UTF-8 that sd-bus refuses in a string.
        {USER_PROCESS, "pts/4", "op\xEF\xBF\xBE", "h\xEF\xB7\x90", 816},
    }));
    ASSERT_TRUE(start());

    Sessions expected = {
        {"SSH_812", {"admin", "10.0.0.5"}},
        {"SERIAL_" + std::to_string(live), {"root", "127.0.0.1"}},
        {"SSH_813", {"op", "127.0.0.1"}},
        {"SSH_900", {"second", "10.0.0.2"}},
        {"SSH_814", {"adm?", "h?"}},
        {"SSH_816", {"op???", "h???"}},
    };
    EXPECT_EQ(sessions(), expected);
    // Both records of SSH_900 count; the dead serial line does not.
    EXPECT_EQ(counts(), 7u);

    // A write of counts is taken and changes nothing.
    client->set(service, path, iface, "counts", "u", uint32_t{5});
    EXPECT_EQ(counts(), 7u);
}

TEST_F(Shellsessd, MissingUtmpIsCreatedEmpty)
{
    std::filesystem::create_directories(root.at("/run"));
    ASSERT_TRUE(start());
    EXPECT_EQ(counts(), 0u);
    EXPECT_TRUE(sessions().empty());
    struct stat st
    {};
    ASSERT_EQ(stat(utmpPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 0);
}

// What is no regular file at the utmp path is not read (a FIFO would
// block the reading functions, a link to /dev/zero never end them): no
// session, a line that says why, and a daemon that serves.
TEST_F(Shellsessd, NoSessionIsReadFromAnythingButARegularFile)
{
    const struct
    {
        const char* what;
        std::function<void(const std::string& path)> make;
        const char* said;
    } cases[] = {
        {"a directory",
         [](const std::string& p) {
             testbench::makeNotAFile(p, testbench::NotAFile::directory);
         },
         "is not a regular file"},
        {"a FIFO",
         [](const std::string& p) {
             testbench::makeNotAFile(p, testbench::NotAFile::fifo);
         },
         "is not a regular file"},
        {"a link to the zero device",
         [](const std::string& p) {
             testbench::makeNotAFile(p, testbench::NotAFile::zeroDevice);
         },
         "is not a regular file"},
        // Not followed to create the file it names.
        {"a dangling link",
         [this](const std::string& p) {
             std::filesystem::create_symlink(root.at("/run/elsewhere"), p);
         },
         ""},
    };
    std::filesystem::create_directories(root.at("/run"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(utmpPath());
        c.make(utmpPath());
        ASSERT_TRUE(start());
        EXPECT_EQ(counts(), 0u);
        EXPECT_TRUE(sessions().empty());
        EXPECT_THAT(daemon.output(), HasSubstr(c.said));
        EXPECT_FALSE(std::filesystem::exists(root.at("/run/elsewhere")));
        daemon.stop();
    }
}

// A utmp file of more records than a BMC has lines is read to its end.
TEST_F(Shellsessd, EveryRecordOfAHugeUtmpIsRead)
{
    std::vector<Record> records;
    for (int32_t pid = 10000; pid < 10000 + 5000; ++pid)
    {
        records.push_back({USER_PROCESS, "pts/" + std::to_string(pid % 1000),
                           "admin", std::string(250, 'h'), pid});
    }
    ASSERT_TRUE(writeUtmp(records));
    ASSERT_TRUE(start());
    EXPECT_EQ(counts(), 5000u);
    auto listed = sessions();
    EXPECT_EQ(listed.size(), 5000u);
    EXPECT_EQ(listed.count("SSH_10000"), 1u);
    EXPECT_EQ(listed.count("SSH_14999"), 1u);
    EXPECT_THAT(daemon.output(), Not(HasSubstr("not read")));
}

// A directory at the utmp path is watched as it stands: the names of the
// files written in it, which anyone who may write there chooses, are
// printed escaped, one line each.
TEST_F(Shellsessd, NamesWrittenInAUtmpDirectoryArePrintedEscaped)
{
    testbench::makeDirs(utmpPath());
    ASSERT_TRUE(start());
    const std::string name = "x\x1b[2J\ny";
    // The watch is added after the name is owned: the write is repeated
    // until the line is there.
    EXPECT_TRUE(testbench::waitUntil([&] {
        testbench::writeFile(utmpPath() + "/" + name, "written");
        return daemon.output().find("event-- x\\x1b[2J\\ny watch-- "
                                    "IN_MODIFY\n") != std::string::npos;
    })) << daemon.output();
    EXPECT_THAT(daemon.output(), Not(HasSubstr(name)));
}

TEST_F(Shellsessd, WritesToUtmpAreFollowed)
{
    ASSERT_TRUE(writeUtmp({}));
    ASSERT_TRUE(start());
    EXPECT_EQ(counts(), 0u);

    // The watch is added after the name is owned: the write is repeated
    // until a change is noticed.
    ASSERT_TRUE(countsBecome(1, [&] {
        EXPECT_TRUE(
            writeUtmp({{USER_PROCESS, "pts/4", "admin", "10.0.0.9", 1234}}));
    }));
    EXPECT_EQ(sessions(), (Sessions{{"SSH_1234", {"admin", "10.0.0.9"}}}));

    ASSERT_TRUE(writeUtmp({{DEAD_PROCESS, "pts/4", "", "", 1234}}));
    ASSERT_TRUE(countsBecome(0));
    EXPECT_TRUE(sessions().empty());
    EXPECT_THAT(daemon.output(), HasSubstr("watch utmp changes, get info"));
    EXPECT_THAT(daemon.output(), HasSubstr("watch IN_MODIFY"));
}

} // namespace
} // namespace shellsessd_test
