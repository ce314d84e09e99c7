// Journal entries written by this process, captured to a file.
#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <tarnel/logging.hpp>
#include <testbench/testbench.hpp>
#include <vector>

namespace fwstate_test
{

using JournalEntry = std::map<std::string, std::string>;

class JournalCapture
{
public:
    JournalCapture() : path_(dir_.path() + "/journal")
    {
        ::setenv("TARNEL_JOURNAL_CAPTURE", path_.c_str(), 1);
    }
    ~JournalCapture()
    {
        ::unsetenv("TARNEL_JOURNAL_CAPTURE");
    }
    JournalCapture(const JournalCapture&) = delete;
    JournalCapture& operator=(const JournalCapture&) = delete;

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
    testbench::TempDir dir_;
    std::string path_;
};

} // namespace fwstate_test
