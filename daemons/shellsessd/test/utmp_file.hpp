// A utmp file of the test's records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utmp.h>
#include <vector>

namespace shellsessd_test
{

// One raw utmp entry to write: type is a utmp ut_type such as USER_PROCESS or DEAD_PROCESS, and
// line, user and host are copied into fixed-size fields.
struct Record
{
    short type;
    std::string line;
    std::string user;
    std::string host;
    int32_t pid;
};

// Writes the records into `path`, in place (a watch on it stays); fails
// with what went wrong.
[[nodiscard]] inline ::testing::AssertionResult
    writeUtmpFile(const std::string& path, const std::vector<Record>& records)
{
    // Mode "w" truncates an existing file to zero length rather than making a new one; the
    // unique_ptr closes it on every return below.
    const std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "w"),
                                                  std::fclose);
    if (!f)
    {
        return ::testing::AssertionFailure() << "cannot write " << path;
    }
    for (const auto& r : records)
    {
        // Zero-filled first, so a string shorter than its field ends in NUL, while one as long as
        // the field or longer is cut at the field's size and left unterminated.
        utmp entry{};
        entry.ut_type = r.type;
        entry.ut_pid = r.pid;
        std::strncpy(entry.ut_line, r.line.c_str(), sizeof entry.ut_line);
        std::strncpy(entry.ut_user, r.user.c_str(), sizeof entry.ut_user);
        std::strncpy(entry.ut_host, r.host.c_str(), sizeof entry.ut_host);
        // Each record is the raw struct, back to back, the binary layout the utmp reading
        // functions walk.
        if (std::fwrite(&entry, sizeof entry, 1, f.get()) != 1)
        {
            return ::testing::AssertionFailure() << "short write to " << path;
        }
    }
    // Pushes the buffered records into the file before returning, so the daemon's read sees them.
    if (std::fflush(f.get()) != 0)
    {
        return ::testing::AssertionFailure() << "short write to " << path;
    }
    return ::testing::AssertionSuccess();
}

} // namespace shellsessd_test
