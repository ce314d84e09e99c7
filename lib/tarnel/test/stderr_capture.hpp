// Captures what a test's own process writes to standard error.
#pragma once

#include "testbench/testbench.hpp"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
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
        return occurrences(text(), needle);
    }
    // Waits, still capturing, until `needle` was written `n` times; false
    // when `timeout` passes first. Safe to call from another thread while
    // the test's thread writes.
    bool waitFor(const std::string& needle, int n,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (occurrences(testbench::readFile(path_), needle) < n)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    static int occurrences(const std::string& all, const std::string& needle)
    {
        int n = 0;
        for (auto pos = all.find(needle); pos != std::string::npos;
             pos = all.find(needle, pos + 1))
        {
            ++n;
        }
        return n;
    }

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
