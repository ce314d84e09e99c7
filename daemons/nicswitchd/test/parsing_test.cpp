// The decimal reader, the configuration file and the enforcement rule,
// in-process.
#include "decimal.hpp"
#include "enforcement.hpp"
#include "failover_config.hpp"
#include "ncsi_driver.hpp"
#include "testbench/testbench.hpp"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace nicswitchd;

namespace
{

using ::testing::HasSubstr;

// The same answers on 32- and 64-bit: no value outside the 32-bit range
// wraps (strtol on 64-bit) or saturates (strtol on 32-bit).
TEST(Decimal, ReadsLikeStrtolWithinThe32BitRange)
{
    // Each case pairs a text with the value expected from parseDecimal32, where nullopt means the
    // text is refused. The cases fix the rule. Leading blanks and one sign are skipped, and
    // reading stops at the first non-digit. So "  7 channels" gives 7 and "0x10" gives 0, because
    // reading stops at 'x'. A sign must be followed directly by a digit, which is why "+ 1" is
    // refused. Anything outside [-2147483648, 2147483647] is refused rather than wrapped, so
    // "4294967298" does not come back as 2.
    const struct
    {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"0", 0},
        {"3", 3},
        {"3\n", 3},
        {"  7 channels", 7},
        {"\t-4", -4},
        {"+12", 12},
        {"-0", 0},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967298", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+ 1", std::nullopt},
        {"eth0", std::nullopt},
        {"0x10", 0},
    };
    for (const auto& c : cases)
    {
        // The quoted text is streamed with a failure, so the case that failed can be seen;
        // surrounding blanks show up between the quotes.
        EXPECT_EQ(parseDecimal32(c.text), c.value) << '"' << c.text << '"';
    }
}

// A driver file's text is its last line, as reading it line by line
// leaves it.
TEST(DriverFile, TheTextIsTheLastLine)
{
    // A final newline is dropped, and whatever follows the last remaining newline is returned.
    // Traced: "a\n\n" loses its last '\n' and leaves "a\n", whose last line is "". A carriage
    // return is kept, as "1\r" shows. An empty text has no line at all and gives nullopt.
    const struct
    {
        const char* text;
        std::optional<std::string> line;
    } cases[] = {
        {"", std::nullopt}, {"eth0", "eth0"}, {"eth0\n", "eth0"},
        {"a\nb", "b"},      {"a\nb\n", "b"},  {"a\n\n", ""},
        {"\n", ""},         {"1\r\n", "1\r"}, {"\nx", "x"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(lastLine(c.text), c.line) << '"' << c.text << '"';
    }
}

// The cases pin down when a write is due. With enable set, only the driver's enable text is
// compared: it must read exactly "1", so "1\r" and " 1" both cause a write. The channel is then
// ignored, and the write carries channel 0. With enable clear, a write is due unless enable reads
// "0" and the channel reads as the configured number. " 2" matches 2, but "" and "4294967296"
// match nothing, even 0.
TEST(Enforcement, WritesOnlyWhereTheDriverDisagrees)
{
    const struct
    {
        FailoverSetting setting;
        const char* enable;
        const char* channel;
        std::optional<DriverWrite> write;
    } cases[] = {
        {{true, -1}, "1", "3", std::nullopt},
        {{true, 5}, "1", "0", std::nullopt},
        {{true, 5}, "0", "0", DriverWrite{true, 0}},
        {{true, 5}, "1\r", "0", DriverWrite{true, 0}},
        {{true, 5}, " 1", "0", DriverWrite{true, 0}},
        {{false, 2}, "1", "0", DriverWrite{false, 2}},
        {{false, 2}, "0", "0", DriverWrite{false, 2}},
        {{false, 2}, "0", "2", std::nullopt},
        {{false, 2}, "0", " 2", std::nullopt},
        {{false, 2}, "0", "", DriverWrite{false, 2}},
        {{false, 0}, "0", "", DriverWrite{false, 0}},
        {{false, 0}, "0", "4294967296", DriverWrite{false, 0}},
    };
    for (const auto& c : cases)
    {
        // Each case starts from fresh driver values, so nothing written for one case carries over
        // into the next.
        auto driver = initialDriverValues();
        driver["failoverEnable"] = c.enable;
        driver["preferrChannel"] = c.channel;
        EXPECT_EQ(enforcement(c.setting, driver), c.write)
            << c.setting.enable << " " << c.setting.channel << " driver \""
            << c.enable << "\" \"" << c.channel << '"';
    }
}

// gtest builds a new fixture for each test, so every test gets its own empty temporary directory.
class ConfigFile : public ::testing::Test
{
protected:
    // The names beside the configuration, sorted.
    std::vector<std::string> entries() const
    {
        // Lists the directory around the configuration, so tests can check that no temporary files
        // are left behind after a save.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        {
            names.push_back(e.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testbench::TempDir dir;
    // Relies on dir being declared, and so initialised, before path.
    std::string path = dir.path() + "/failoverConf.json";
};

TEST_F(ConfigFile, MissingFileIsCreatedWithTheDefaultsAndMode0640)
{
    // Even with umask 077, which would clear the group-read bit, the mode must come out as 0640.
    // This shows the loader sets the mode itself.
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}})
    {
        ::unlink(path.c_str());
        mode_t old = ::umask(mask);
        FailoverSetting setting{false, 9};
        std::string why;
        EXPECT_EQ(loadFailoverConfig(path, setting, why), LoadResult::Created)
            << why;
        ::umask(old);
        // The file is written with the defaults, {true, -1}, but the caller's setting is not
        // touched.
        EXPECT_EQ(setting, (FailoverSetting{false, 9}));
        EXPECT_EQ(testbench::readFile(path),
                  "{\n    \"enable\": true,\n    \"preferrChannel\": -1\n}");
        struct stat st
        {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640) << "umask " << mask;
    }
}

// The cases show the reading rules. Missing keys keep their defaults. A fractional channel is cut
// toward zero, so 2.9 gives 2 and -2.9 gives -2. A boolean channel reads as 0 or 1. Unknown keys
// are ignored. 2147483647.5 still fits, giving 2147483647.
TEST_F(ConfigFile, ValidFilesAreReadAndLeftAsTheyAre)
{
    // Read whole, whatever its size: the JSON, then 1 MiB of blanks.
    const std::string padded = R"({"enable": false, "preferrChannel": 3})" +
                               std::string(1 << 20, ' ') + "\n";
    const struct
    {
        std::string text;
        FailoverSetting setting;
    } cases[] = {
        {"{}", {true, -1}},
        {padded, {false, 3}},
        {R"({"enable": false, "preferrChannel": 2})", {false, 2}},
        {R"({"preferrChannel": 2.9})", {true, 2}},
        {R"({"preferrChannel": -2.9})", {true, -2}},
        {R"({"preferrChannel": true, "other": [1]})", {true, 1}},
        {R"({"preferrChannel": 2147483647})", {true, 2147483647}},
        {R"({"preferrChannel": -2147483648})", {true, -2147483648}},
        {R"({"preferrChannel": 2147483647.5})", {true, 2147483647}},
    };
    for (const auto& c : cases)
    {
        testbench::writeFile(path, c.text);
        // Starts from {false, 77}, so "{}" giving {true, -1} proves the loader resets to the
        // defaults before it reads.
        FailoverSetting setting{false, 77};
        std::string why;
        EXPECT_EQ(loadFailoverConfig(path, setting, why), LoadResult::Loaded)
            << c.text.substr(0, 80) << ": " << why;
        EXPECT_EQ(setting, c.setting) << c.text.substr(0, 80);
        // A file that loads is never rewritten, not even into the layout the loader itself
        // creates.
        EXPECT_EQ(testbench::readFile(path), c.text);
    }
}

TEST_F(ConfigFile, UnreadableFilesKeepTheDefaultsAndStayUntouched)
{
    // Nested deeper than any JSON is read.
    const std::string deep =
        testbench::deeplyNestedJson(R"({"other": )", "}", 30000);
    // Refused texts include a non-boolean enable (1 is refused, although the channel accepts
    // true), a channel that is a string or null, channels just outside the 32-bit range or far
    // beyond it, a cut-off object, and nesting 30000 levels deep.
    for (const char* text :
         {"", "not json", "[1, 2]", "{\"enable\": \"yes\"}", "{\"enable\": 1}",
          "{\"preferrChannel\": \"2\"}", "{\"preferrChannel\": null}",
          "{\"preferrChannel\": 2147483648}",
          "{\"preferrChannel\": -2147483649}", "{\"preferrChannel\": 1e300}",
          "{\"preferrChannel\": 4294967297}", "{\"enable\": false,",
          deep.c_str()})
    {
        testbench::writeFile(path, text);
        FailoverSetting setting;
        std::string why;
        EXPECT_EQ(loadFailoverConfig(path, setting, why), LoadResult::Refused)
            << text;
        EXPECT_FALSE(why.empty());
        // On refusal the setting stays default-constructed, and the unchanged file shows it was
        // left alone.
        EXPECT_EQ(setting, FailoverSetting{}) << text;
        EXPECT_EQ(testbench::readFile(path), text);
    }
}

// What is no regular file, or too large to be held in memory, is refused
// at once: nothing waits for a writer, reads without end or throws.
TEST_F(ConfigFile, SpecialFilesAtThePathAreRefusedAndLeftAlone)
{
    // In each case, make builds something at the path, and why is the text the refusal reason must
    // contain.
    const struct
    {
        const char* what;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"a directory",
         [&] { testbench::makeNotAFile(path, testbench::NotAFile::directory); },
         "a directory, not a regular file"},
        {"a FIFO",
         [&] { testbench::makeNotAFile(path, testbench::NotAFile::fifo); },
         "a FIFO, not a regular file"},
        {"a link to the zero device",
         [&] {
             testbench::makeNotAFile(path, testbench::NotAFile::zeroDevice);
         },
         "a character device, not a regular file"},
        {"a file of 1 TiB, beyond memory",
         [&] {
             testbench::writeFile(path, "{}");
             // Extends the file to 1 TiB, a size the loader's read buffer cannot be allocated for.
             // The refusal therefore carries the ENOMEM text.
             ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);
         },
         "Cannot allocate memory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // remove_all clears whatever the previous case left, including a directory.
        std::filesystem::remove_all(path);
        c.make();
        struct stat before
        {};
        // lstat does not follow links, so the link to the zero device is compared as a link. An
        // equal inode and mode afterwards prove nothing at the path was replaced.
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        FailoverSetting setting;
        std::string why;
        EXPECT_EQ(loadFailoverConfig(path, setting, why), LoadResult::Refused);
        EXPECT_THAT(why, HasSubstr(c.why));
        EXPECT_EQ(setting, FailoverSetting{});
        struct stat after
        {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

TEST_F(ConfigFile, SaveReplacesTheFileWhole)
{
    // The starting mode is 0600, so 0640 after the save shows that saving sets the mode rather
    // than keeping the old one.
    testbench::writeFile(path, "{}");
    ::chmod(path.c_str(), 0600);
    std::string why;
    ASSERT_TRUE(saveFailoverConfig(path, {false, 2}, why)) << why;
    EXPECT_EQ(testbench::readFile(path),
              "{\n    \"enable\": false,\n    \"preferrChannel\": 2\n}");
    struct stat st
    {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640);

    // A temporary that cannot be made leaves the old file and no debris:
    // the file is a link to one whose name leaves no room for a temporary
    // name beside it.
    const std::string longName = dir.path() + "/" + std::string(NAME_MAX, 'f');
    ASSERT_EQ(::rename(path.c_str(), longName.c_str()), 0);
    ASSERT_EQ(::symlink(longName.c_str(), path.c_str()), 0);
    // The save follows the link, and the temporary beside the target cannot be named, so it fails
    // with "cannot create".
    EXPECT_FALSE(saveFailoverConfig(path, {true, 7}, why));
    EXPECT_THAT(why, HasSubstr("cannot create"));
    // readFile follows the link, so this is the long-named file, still holding the earlier save.
    EXPECT_EQ(testbench::readFile(path),
              "{\n    \"enable\": false,\n    \"preferrChannel\": 2\n}");
    // Only the link and its target remain, so the failed save left no temporary file.
    EXPECT_EQ(entries(), (std::vector<std::string>{
                             "failoverConf.json", std::string(NAME_MAX, 'f')}));

    // A missing directory: nothing is created.
    FailoverSetting setting;
    // When the directory is missing, the file cannot be created. The result is CreateFailed and
    // the setting is not touched.
    EXPECT_EQ(loadFailoverConfig(dir.path() + "/absent/failoverConf.json",
                                 setting, why),
              LoadResult::CreateFailed);
    EXPECT_EQ(setting, FailoverSetting{});
}

TEST_F(ConfigFile, SaveRemovesWhatKilledWritersLeft)
{
    testbench::writeFile(path, "{}");
    // Writers killed while they wrote: each left its temporary file.
    testbench::leaveKilledWriters(path, 3);
    // Four entries: the configuration plus the three temporary files the killed writers left.
    ASSERT_EQ(entries().size(), 4u);

    std::string why;
    ASSERT_TRUE(saveFailoverConfig(path, {false, 3}, why)) << why;
    // After one successful save, only the configuration remains.
    EXPECT_EQ(entries(), std::vector<std::string>{"failoverConf.json"});
}

TEST_F(ConfigFile, SaveRefusesWhatIsNoRegularFile)
{
    // Linked to a FIFO, or the file is a directory: refused, left alone.
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), path.c_str()), 0);
    std::string why;
    EXPECT_FALSE(saveFailoverConfig(path, {false, 3}, why));
    // The link is not replaced and the FIFO is never opened for writing. The FIFO survives, and no
    // temporary file is left.
    EXPECT_THAT(why, HasSubstr("cannot replace what stands at " + path));
    struct stat st
    {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"failoverConf.json", "fifo"}));
}

} // namespace
