/*
 * Checks the prefix of captured log lines through a capture file named by TARNEL_LOG_CAPTURE.
 * TARNEL_LOG writes the priority, the process id, and its own file name and line. tarnel_log_where
 * writes the file and line it is given. Each call yields one captured line, without the format's
 * trailing newline.
 */
#include "capture_file.hpp"
#include "tarnel/log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace
{

using ::testing::ElementsAre;

// Points TARNEL_LOG_CAPTURE at a file of its own.
class LogCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TARNEL_LOG_CAPTURE", file_.path().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TARNEL_LOG_CAPTURE");
    }
    std::vector<std::string> lines() const
    {
        return file_.lines();
    }

private:
    tarnel::test::CaptureFile file_;
};

std::string priority(int prio)
{
    return std::to_string(prio) + " ";
}

TEST_F(LogCapture, macroWritesPidFileAndLineInFront)
{
    // __LINE__ + 1 is the line of the first TARNEL_LOG call, and the second call is expected one
    // line further. Both calls must therefore stay on adjacent lines directly below.
    const unsigned line = __LINE__ + 1;
    TARNEL_LOG("Unable to open file %s\n", "/x");
    TARNEL_LOG("no arguments\n");
    std::ostringstream first;
    first << priority(TARNEL_LOG_PRIO) << "[" << getpid()
          << "][log_test.cpp:" << line << "] Unable to open file /x";
    std::ostringstream second;
    second << priority(TARNEL_LOG_PRIO) << "[" << getpid()
           << "][log_test.cpp:" << line + 1 << "] no arguments";
    EXPECT_THAT(lines(), ElementsAre(first.str(), second.str()));
}

TEST_F(LogCapture, whereWritesFileAndLineInFront)
{
    // The file is written as passed, path included, while the macro's line shows only
    // log_test.cpp.
    tarnel_log_where(LOG_LOCAL0 | LOG_ERR, "../src/db.cpp", 42, "open %s: %d\n",
                     "memery", -5);
    EXPECT_THAT(lines(), ElementsAre(priority(LOG_LOCAL0 | LOG_ERR) +
                                     "[../src/db.cpp:42] open memery: -5"));
}

} // namespace
