/*
 * Redirects a stdio stream's descriptor into a file in a temporary directory so a test can read
 * what was printed, and reads a log file whose path is offered to processes as TARNEL_LOG_CAPTURE.
 * StreamCapture flushes the stream, saves the descriptor with dup, points it at the file, and puts
 * the saved one back in restore, which text() and the destructor call. waitFor reads the file
 * without restoring, so output keeps arriving while it polls. SyslogCapture only holds the path
 * and rereads the file on each call.
 */
#include "testbench/capture.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace testbench
{

// Overlapping matches count, since the search restarts one past each hit: "aa" in "aaa" gives 2.
int occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (auto pos = text.find(needle); pos != std::string::npos;
         pos = text.find(needle, pos + 1))
    {
        ++n;
    }
    return n;
}

StreamCapture::StreamCapture(FILE* stream, int fd) :
    stream_(stream), fd_(fd), path_(dir_.path() + "/captured")
{
    // Flushing first sends text buffered before the capture to the old destination, not the file.
    std::fflush(stream_);
    saved_ = dup(fd_);
    int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // fd_ now refers to the file, so the extra descriptor is closed.
    dup2(file, fd_);
    close(file);
}

StreamCapture::~StreamCapture()
{
    restore();
}

std::string StreamCapture::text()
{
    // Restoring first ends the capture, so only output written before this call is read.
    restore();
    return readFile(path_);
}

int StreamCapture::count(const std::string& needle)
{
    return occurrences(text(), needle);
}

bool StreamCapture::waitFor(const std::string& needle, int n,
                            std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Only bytes that reached the descriptor count: the stream's buffer is not flushed here.
    while (occurrences(readFile(path_), needle) < n)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void StreamCapture::restore()
{
    // saved_ of -1 marks the stream as restored, so the destructor after text() does nothing.
    if (saved_ >= 0)
    {
        std::fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
        saved_ = -1;
    }
}

StderrCapture::StderrCapture() : StreamCapture(stderr, STDERR_FILENO)
{}

StdoutCapture::StdoutCapture() : StreamCapture(stdout, STDOUT_FILENO)
{}

SyslogCapture::SyslogCapture(Scope scope) : path_(dir_.path() + "/syslog")
{
    if (scope == Scope::thisProcess)
    {
        exported_.emplace("TARNEL_LOG_CAPTURE", path_);
    }
}

std::map<std::string, std::string> SyslogCapture::env() const
{
    return {{"TARNEL_LOG_CAPTURE", path_}};
}

std::string SyslogCapture::text() const
{
    return readFile(path_);
}

std::vector<std::string> SyslogCapture::lines() const
{
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);)
    {
        out.push_back(line);
    }
    return out;
}

int SyslogCapture::count(const std::string& needle) const
{
    return occurrences(text(), needle);
}

void SyslogCapture::clear() const
{
    std::error_code ec;
    // The error_code keeps a missing file from throwing.
    std::filesystem::remove(path_, ec);
}

} // namespace testbench
