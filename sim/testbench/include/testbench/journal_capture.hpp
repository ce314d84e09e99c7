// Journal entries captured to a file (TARNEL_JOURNAL_CAPTURE), read back
// with the logging library's reader: a test that uses it links that
// library.
//
//   testbench::JournalCapture journal(testbench::Scope::thisProcess);
//   ... code that logs ...
//   ASSERT_EQ(journal.errors().size(), 1u);
#pragma once

#include "testbench/capture.hpp"

#include <map>
#include <optional>
#include <string>
#include <tarnel/logging.hpp>
#include <vector>

namespace testbench
{

using JournalEntry = std::map<std::string, std::string>;

class JournalCapture
{
public:
    explicit JournalCapture(Scope scope) : path_(dir_.path() + "/journal")
    {
        if (scope == Scope::thisProcess)
        {
            exported_.emplace("TARNEL_JOURNAL_CAPTURE", path_);
        }
    }
    JournalCapture(const JournalCapture&) = delete;
    JournalCapture& operator=(const JournalCapture&) = delete;

    const std::string& path() const
    {
        return path_;
    }
    // TARNEL_JOURNAL_CAPTURE for a child process.
    std::map<std::string, std::string> env() const
    {
        return {{"TARNEL_JOURNAL_CAPTURE", path_}};
    }

    // Every entry so far, in the order written.
    std::vector<JournalEntry> entries() const
    {
        return tarnel::logging::readCapturedEntries(path_);
    }
    // The entries of one syslog priority ("3" error, "6" info).
    std::vector<JournalEntry> withPriority(const std::string& priority) const
    {
        std::vector<JournalEntry> out;
        for (auto& e : entries())
        {
            if (e["PRIORITY"] == priority)
            {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<JournalEntry> errors() const
    {
        return withPriority("3");
    }
    std::vector<JournalEntry> infos() const
    {
        return withPriority("6");
    }

private:
    TempDir dir_;
    std::string path_;
    std::optional<ScopedEnv> exported_;
};

} // namespace testbench
