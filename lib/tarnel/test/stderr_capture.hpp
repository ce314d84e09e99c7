// Captures what a test's own process writes to standard error.
#pragma once

#include "testbench/testbench.hpp"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace tarneltest
{

// Sends standard error to a file while it lives.
class StderrCapture
{
public:
    StderrCapture() : path_(dir_.path() + "/stderr")
    {
        std::fflush(stderr);
        saved_ = dup(2);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture()
    {
        restore();
    }
    std::string text()
    {
        restore();
        return testbench::readFile(path_);
    }
    int count(const std::string& needle)
    {
        std::string all = text();
        int n = 0;
        for (auto pos = all.find(needle); pos != std::string::npos;
             pos = all.find(needle, pos + 1))
        {
            ++n;
        }
        return n;
    }

private:
    void restore()
    {
        if (saved_ >= 0)
        {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    testbench::TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

} // namespace tarneltest
