/*
 * Checks how tarnel_env_period_ms reads a period in milliseconds from an environment variable,
 * with bounds 1 to 1000 and a fallback of 500. A decimal within the bounds is returned. Any other
 * text gets the fallback, and only set, non-empty text that is refused adds a line to the file
 * named by TARNEL_LOG_CAPTURE. The capture variable is set before any call and unset at the end of
 * each test.
 */
#include "capture_file.hpp"
#include "tarnel/env_period.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{

using ::testing::HasSubstr;

constexpr const char* kName = "TARNEL_TEST_PERIOD_MS";

TEST(EnvPeriod, ValueInRangeOrFallbackWithALogLine)
{
    tarnel::test::CaptureFile capture;
    setenv("TARNEL_LOG_CAPTURE", capture.path().c_str(), 1);
    struct Case
    {
        const char* text; // nullptr: unset
        uint64_t expected;
        bool logged;
    } cases[] = {
        {nullptr, 500, false},
        {"", 500, false},
        {"1", 1, false},
        {"1000", 1000, false},
        {"0", 500, true},
        {"1001", 500, true},
        {"-5", 500, true},
        {"+5", 500, true},
        {" 5", 500, true},
        {"5ms", 500, true},
        {"18446744073709551616", 500, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text == nullptr ? "(unset)" : c.text);
        if (c.text == nullptr)
        {
            unsetenv(kName);
        }
        else
        {
            setenv(kName, c.text, 1);
        }
        // Counting lines before each call lets every case check whether it, and not an earlier
        // case, added a log line.
        const auto before = capture.lines().size();
        EXPECT_EQ(tarnel_env_period_ms(kName, 1, 1000, 500), c.expected);
        EXPECT_EQ(capture.lines().size(), before + (c.logged ? 1 : 0));
    }
    unsetenv(kName);
    unsetenv("TARNEL_LOG_CAPTURE");
}

TEST(EnvPeriod, LogLineNamesTheVariableWithItsTextEscaped)
{
    tarnel::test::CaptureFile capture;
    setenv("TARNEL_LOG_CAPTURE", capture.path().c_str(), 1);
    // Written raw, the newline would start a second, forged log line. The capture must hold
    // exactly one line, with the newline written as backslash-n.
    setenv(kName, "5\nforged", 1);
    EXPECT_EQ(tarnel_env_period_ms(kName, 1, 1000, 500), 500u);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0],
                HasSubstr("Ignoring TARNEL_TEST_PERIOD_MS=5\\nforged: not 1 "
                          "to 1000."));
    unsetenv(kName);
    unsetenv("TARNEL_LOG_CAPTURE");
}

} // namespace
