/*
 * Checks the test bench's capture helpers. Standard error and standard output are captured while a
 * capture object lives. Syslog capture hands its file path either to children, through the map
 * env() returns, or to this process, through TARNEL_LOG_CAPTURE for as long as the capture lives.
 */
#include "testbench/capture.hpp"

#include <cstdio>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

namespace
{

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(Capture, stderrIsCapturedUntilRead)
{
    testbench::StderrCapture err;
    std::fprintf(stderr, "one\n");
    EXPECT_TRUE(err.waitFor("one", 1));
    std::fprintf(stderr, "two one\n");
    // "two one" holds "one" a second time, so count counts occurrences rather than lines: 2.
    EXPECT_EQ(err.count("one"), 2);
    // Neither waitFor nor count uses up the text: it still holds everything written since the
    // capture began.
    EXPECT_EQ(err.text(), "one\ntwo one\n");
}

TEST(Capture, stdoutIsCapturedWithWhatItsBufferHolds)
{
    // This is written before any capture exists, so the captured text must not include it, even
    // while it still sits unflushed in the buffer.
    std::printf("before ");
    std::string text;
    {
        testbench::StdoutCapture out;
        // Unflushed when the capture ends: written out into it.
        std::printf("inside");
        text = out.text();
    }
    EXPECT_EQ(text, "inside");
}

TEST(Capture, syslogForChildrenLeavesThisProcessAlone)
{
    std::optional<std::string> before;
    if (const char* v = std::getenv("TARNEL_LOG_CAPTURE"))
    {
        before = v;
    }
    testbench::SyslogCapture log(testbench::Scope::children);
    // With children scope the path is offered only through env(), ready to pass to a child. This
    // process's own environment must stay as it was before.
    EXPECT_EQ(log.env().at("TARNEL_LOG_CAPTURE"), log.path());
    const char* now = std::getenv("TARNEL_LOG_CAPTURE");
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, before);
}

TEST(Capture, syslogOfThisProcessIsExportedWhileItLives)
{
    std::string path;
    {
        testbench::SyslogCapture log(testbench::Scope::thisProcess);
        path = log.path();
        EXPECT_EQ(std::getenv("TARNEL_LOG_CAPTURE"), path);
        testbench::writeFile(path, "150 first\n150 second\n");
        EXPECT_THAT(log.lines(), ElementsAre("150 first", "150 second"));
        EXPECT_THAT(log.text(), HasSubstr("second"));
        log.clear();
        EXPECT_EQ(log.text(), "");
    }
    // Once the capture ends, the variable is gone from the environment.
    EXPECT_EQ(std::getenv("TARNEL_LOG_CAPTURE"), nullptr);
}

} // namespace
