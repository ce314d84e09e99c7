// What the journal header writes, read back through its capture file and
// its in-process sink.
#include "capture_file.hpp"
#include "tarnel/logging.hpp"

#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{

using tarnel::logging::readCapturedEntries;
using ::testing::HasSubstr;

// A scoped enum with an explicit value, to show that lg2 writes an enumerator as its number: MODE
// comes back as "2".
enum class Mode
{
    automatic = 2,
};

class LoggingTest : public ::testing::Test
{
protected:
    // Points the journal capture at this fixture's file, so readCapturedEntries() sees exactly the
    // entries a test logs.
    void SetUp() override
    {
        setenv("TARNEL_JOURNAL_CAPTURE", capture.c_str(), 1);
    }
    void TearDown() override
    {
        // Unset again so later tests do not write into this fixture's file.
        unsetenv("TARNEL_JOURNAL_CAPTURE");
    }

    tarnel::test::CaptureFile file;
    // Declared after `file`, so `file` is built before its path is taken; swapping the two members
    // would read an unbuilt object.
    std::string capture = file.path();
};

TEST_F(LoggingTest, LogWritesMessagePriorityLocationAndEntries)
{
    using namespace tarnel::logging;
    // The call starts on the next line, and CODE_LINE records that line: if this line is 43,
    // CODE_LINE must be "44".
    const int line = __LINE__ + 1;
    log<level::ERR>("Failed to open file", entry("PATH=%s", "/tmp/a b"),
                    entry("ERRNO=%d", 2), entry("PLAIN=text"));

    auto entries = readCapturedEntries(capture);
    ASSERT_EQ(entries.size(), 1U);
    auto& e = entries[0];
    EXPECT_EQ(e["MESSAGE"], "Failed to open file");
    // level::ERR is written as priority 3.
    EXPECT_EQ(e["PRIORITY"], "3");
    EXPECT_EQ(e["PATH"], "/tmp/a b");
    EXPECT_EQ(e["ERRNO"], "2");
    EXPECT_EQ(e["PLAIN"], "text");
    EXPECT_THAT(e["CODE_FILE"], HasSubstr("logging_test.cpp"));
    EXPECT_EQ(e["CODE_LINE"], std::to_string(line));
    EXPECT_THAT(e["CODE_FUNC"], HasSubstr("TestBody"));
}

TEST_F(LoggingTest, Lg2FormatsTheMessageAndKeepsEachField)
{
    const std::string path = "/var/lib/x";
    // PATH appears twice in the format and both places are filled. OK, MODE and RATIO are named
    // nowhere in it, yet each is still kept as a field of its own.
    lg2::warning("Cannot read {PATH}: {ERR} (retry {RETRY}, {PATH})", "PATH",
                 path, "ERR", "busy", "RETRY", 3U, "OK", false, "MODE",
                 Mode::automatic, "RATIO", 0.5);

    auto entries = readCapturedEntries(capture);
    ASSERT_EQ(entries.size(), 1U);
    auto& e = entries[0];
    EXPECT_EQ(e["MESSAGE"],
              "Cannot read /var/lib/x: busy (retry 3, /var/lib/x)");
    EXPECT_EQ(e["LOG2_FMTMSG"],
              "Cannot read {PATH}: {ERR} (retry {RETRY}, {PATH})");
    // lg2::warning writes priority 4.
    EXPECT_EQ(e["PRIORITY"], "4");
    EXPECT_EQ(e["PATH"], "/var/lib/x");
    EXPECT_EQ(e["ERR"], "busy");
    EXPECT_EQ(e["RETRY"], "3");
    EXPECT_EQ(e["OK"], "false");
    EXPECT_EQ(e["MODE"], "2");
    EXPECT_EQ(e["RATIO"], "0.5");
    EXPECT_THAT(e["CODE_FILE"], HasSubstr("logging_test.cpp"));
}

TEST_F(LoggingTest, Lg2TakesExceptionsPathsAndNullTexts)
{
    const char* none = nullptr;
    // The exception stands as its what() text, the path as its plain text with the space kept, and
    // the null pointer as "(null)".
    lg2::error("{WHAT} {PATH} {NONE}", "WHAT", std::runtime_error("boom"),
               "PATH", std::filesystem::path("/run/a b"), "NONE", none);
    auto entries = readCapturedEntries(capture);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0]["MESSAGE"], "boom /run/a b (null)");
}

TEST_F(LoggingTest, SeverityOfEachLg2Function)
{
    lg2::emergency("m");
    lg2::alert("m");
    lg2::critical("m");
    lg2::error("m");
    lg2::warning("m");
    lg2::notice("m");
    lg2::info("m");
    lg2::debug("m");
    auto entries = readCapturedEntries(capture);
    ASSERT_EQ(entries.size(), 8U);
    // The calls run from emergency down to debug, so each entry's index equals its priority, 0
    // through 7.
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ(entries[i]["PRIORITY"], std::to_string(i));
    }
}

TEST_F(LoggingTest, TabsNewlinesAndBackslashesSurviveTheCapture)
{
    lg2::info("two\tlines\nhere", "KEY", "a\\b\tc\nd=e");
    auto entries = readCapturedEntries(capture);
    ASSERT_EQ(entries.size(), 1U);
    // The message keeps its tab and newline as they are.
    EXPECT_EQ(entries[0]["MESSAGE"], "two\tlines\nhere");
    // A value's control characters are escaped before the entry is written;
    // its backslashes come back from the capture as they were.
    EXPECT_EQ(entries[0]["KEY"], "a\\b\\tc\\nd=e");
}

TEST_F(LoggingTest, SinkSeesEveryEntry)
{
    std::vector<std::vector<std::string>> seen;
    tarnel::logging::setSink([&](const std::vector<std::string>& fields) {
        seen.push_back(fields);
    });
    lg2::info("hello {WHO}", "WHO", "you");
    // An empty function removes the sink, so the next entry is not passed to it.
    tarnel::logging::setSink({});
    lg2::info("not seen");

    ASSERT_EQ(seen.size(), 1U);
    // The first field is MESSAGE, with {WHO} already filled in.
    EXPECT_EQ(seen[0].front(), "MESSAGE=hello you");
    EXPECT_THAT(seen[0], ::testing::Contains("WHO=you"));
}

} // namespace
