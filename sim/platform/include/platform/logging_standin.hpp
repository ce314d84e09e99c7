// The platform's logging service for the tests of event reports (the report
// library's own, and those of the daemons that report through it):
// platform-standin serving CommitWithLvl and CommitResolvedWithLvl with
// chosen answers, and the calls it recorded (with the reporter's
// shared-memory text).
#pragma once

#include "platform/standin.hpp"
#include "testbench/testbench.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace platform
{

struct LogEntry
{
    std::string method;
    uint64_t transactionId = 0;
    std::string message;
    uint32_t level = 0;
    std::optional<std::string> shm;
    // The unique name of the connection the call came on.
    std::string sender;
};

// How a failing assertion shows an entry.
inline void PrintTo(const LogEntry& e, std::ostream* os)
{
    *os << e.method << "(" << e.transactionId << ", \"" << e.message << "\", "
        << e.level << ")";
    if (e.shm)
    {
        *os << " with \"" << *e.shm << "\"";
    }
}

// The logging service: CommitWithLvl and CommitResolvedWithLvl.
class LoggingStandin
{
public:
    // `answers`: the answers to successive calls, the last one repeating.
    // `bus`: the test's bus, which the stand-in joins.
    explicit LoggingStandin(const testbench::PrivateBus& /*bus*/,
                            std::vector<uint32_t> answers = {1}) :
        standin_({.inlined = {description(answers)}})
    {}

    std::vector<LogEntry> entries() const
    {
        std::vector<LogEntry> out;
        for (const auto& c : standin_.calls())
        {
            if (c.interface != "xyz.openbmc_project.Logging.Internal.Manager")
            {
                continue;
            }
            LogEntry e;
            e.method = c.member;
            e.transactionId = c.args.at(0).get<uint64_t>();
            e.message = c.args.at(1).get<std::string>();
            e.level = c.args.at(2).get<uint32_t>();
            e.sender = c.sender;
            if (c.shm.is_string())
            {
                e.shm = c.shm.get<std::string>();
            }
            out.push_back(std::move(e));
        }
        return out;
    }

    // Holds the service still until the result goes: a report's call then
    // waits for its answer.
    HeldStill holdStill()
    {
        return standin_.holdStill();
    }

private:
    static nlohmann::json description(const std::vector<uint32_t>& answers)
    {
        nlohmann::json replies = nlohmann::json::array();
        for (uint32_t a : answers)
        {
            replies.push_back({{"reply", {a}}});
        }
        nlohmann::json method = {{"in", "tsu"},
                                 {"out", "u"},
                                 {"replies", replies},
                                 {"recordShmOfArg", 0}};
        return {{"service", "xyz.openbmc_project.Logging"},
                {"objects",
                 {{"/xyz/openbmc_project/logging/internal/manager",
                   {{"xyz.openbmc_project.Logging.Internal.Manager",
                     {{"methods",
                       {{"CommitWithLvl", method},
                        {"CommitResolvedWithLvl", method}}}}}}}}}};
    }

    platform::Standin standin_;
};

// The report library never removes its process's segment (the logging
// service may still read it); a test binary removes its own at the end, so
// that test runs leave no System V segments behind.
class SegmentCleanup : public ::testing::Environment
{
public:
    void TearDown() override
    {
        int id = shmget(static_cast<key_t>(getpid()), 0, 0);
        if (id >= 0)
        {
            shmctl(id, IPC_RMID, nullptr);
        }
    }
};
inline ::testing::Environment* const segmentCleanup =
    ::testing::AddGlobalTestEnvironment(new SegmentCleanup);

} // namespace platform
