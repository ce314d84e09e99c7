// A utmp file of the test's records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utmp.h>
#include <vector>

namespace shellsessd_test
{

struct Record
{
    short type;
    std::string line;
    std::string user;
    std::string host;
    int32_t pid;
};

// Writes the records into `path`, in place (a watch on it stays).
inline void writeUtmpFile(const std::string& path,
                          const std::vector<Record>& records)
{
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    for (const auto& r : records)
    {
        utmp entry{};
        entry.ut_type = r.type;
        entry.ut_pid = r.pid;
        std::strncpy(entry.ut_line, r.line.c_str(), sizeof entry.ut_line);
        std::strncpy(entry.ut_user, r.user.c_str(), sizeof entry.ut_user);
        std::strncpy(entry.ut_host, r.host.c_str(), sizeof entry.ut_host);
        ASSERT_EQ(std::fwrite(&entry, sizeof entry, 1, f), 1u);
    }
    std::fclose(f);
}

} // namespace shellsessd_test
