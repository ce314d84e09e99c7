// What a test's own process or a daemon under test writes, captured to a
// file in a temporary directory:
//  - StderrCapture, StdoutCapture: this process's standard error or
//    standard output;
//  - SyslogCapture: the syslog lines of the base library's log calls
//    (TARNEL_LOG_CAPTURE), each "<priority> <text>";
//  - JournalCapture (journal_capture.hpp): structured journal entries.
//
//   testbench::SyslogCapture syslog(testbench::Scope::children);
//   testbench::Daemon d(program, name, syslog.env());
//   EXPECT_THAT(syslog.text(), HasSubstr("started"));
#pragma once

#include "testbench/testbench.hpp"

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testbench
{

// How many times `needle` stands in `text` (overlaps counted).
int occurrences(const std::string& text, const std::string& needle);

// Whose output an environment-driven capture takes: the children that get
// env() only, or also this process (the variable is set here while the
// capture lives, so children started meanwhile inherit it).
enum class Scope
{
    children,
    thisProcess,
};

// Sends one of this process's standard streams to a file while it lives.
class StreamCapture
{
public:
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    // Ends the capture and returns everything written.
    std::string text();
    // occurrences() of `needle` in text().
    int count(const std::string& needle);
    // Waits, still capturing, until `needle` was written `n` times; false
    // when `timeout` passes first. Safe to call from another thread while
    // the test's thread writes.
    bool waitFor(const std::string& needle, int n,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

protected:
    // `stream` is flushed before and after; `fd` is its descriptor.
    StreamCapture(FILE* stream, int fd);

private:
    void restore();

    FILE* stream_;
    int fd_;
    TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

// This process's standard error.
class StderrCapture : public StreamCapture
{
public:
    StderrCapture();
};

// This process's standard output (what stdout's buffer holds is written
// out first, and again when the capture ends).
class StdoutCapture : public StreamCapture
{
public:
    StdoutCapture();
};

// The base library's syslog lines (TARNEL_LOG_CAPTURE).
class SyslogCapture
{
public:
    explicit SyslogCapture(Scope scope);
    SyslogCapture(const SyslogCapture&) = delete;
    SyslogCapture& operator=(const SyslogCapture&) = delete;

    const std::string& path() const
    {
        return path_;
    }
    // TARNEL_LOG_CAPTURE for a child process.
    std::map<std::string, std::string> env() const;

    // Every line so far, each "<priority> <text>\n".
    std::string text() const;
    // The lines, newline removed.
    std::vector<std::string> lines() const;
    int count(const std::string& needle) const;
    // Forgets what was captured.
    void clear() const;

private:
    TempDir dir_;
    std::string path_;
    std::optional<ScopedEnv> exported_;
};

} // namespace testbench
