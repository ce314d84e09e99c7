// Collects what the library logs through tarnel_syslog while it lives.
#pragma once

#include "testbench/testbench.hpp"

#include <cstdlib>
#include <string>

namespace tarnel::test
{

class LogCapture
{
public:
    LogCapture() : file_(dir_.path() + "/log")
    {
        setenv("TARNEL_LOG_CAPTURE", file_.c_str(), 1);
    }
    ~LogCapture()
    {
        unsetenv("TARNEL_LOG_CAPTURE");
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, each as "<priority> <text>\n".
    std::string text() const
    {
        return testbench::readFile(file_);
    }

private:
    testbench::TempDir dir_;
    std::string file_;
};

} // namespace tarnel::test
