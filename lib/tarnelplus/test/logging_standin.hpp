// The platform's logging service for report tests: platform-standin
// serving CommitWithLvl and CommitResolvedWithLvl with chosen answers, and
// the calls it recorded (with the reporter's shared-memory text).
#pragma once

#include "testbench/testbench.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace reporttest
{

struct LogEntry
{
    std::string method;
    uint64_t transactionId = 0;
    std::string message;
    uint32_t level = 0;
    std::optional<std::string> shm;
};

// platform-standin serving one description on the test's bus; its
// recorded calls are lines of JSON in log().
class StandinProcess
{
public:
    StandinProcess(const testbench::PrivateBus& bus,
                   const nlohmann::json& description,
                   const std::string& busName) :
        log_(dir_.path() + "/calls.jsonl")
    {
        std::string file = dir_.path() + "/description.json";
        std::string ready = dir_.path() + "/ready";
        testbench::writeFile(file, description.dump());
        process_ =
            std::make_unique<testbench::Process>(std::vector<std::string>{
                testbench::built("sim/platform/platform-standin"), "--log",
                log_, "--ready", ready, file});
        // The ready file says this process owns the name (not a stand-in
        // of an earlier test that is still leaving the bus).
        for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!std::filesystem::exists(ready) || !bus.hasOwner(busName))
        {
            throw std::runtime_error(
                busName + " stand-in did not start: " + process_->output());
        }
    }

    // The recorded calls, one JSON object each.
    std::vector<nlohmann::json> calls() const
    {
        std::vector<nlohmann::json> out;
        std::string all = testbench::readFile(log_);
        std::size_t start = 0;
        while (start < all.size())
        {
            std::size_t end = all.find('\n', start);
            if (end == std::string::npos)
            {
                end = all.size();
            }
            auto j = nlohmann::json::parse(all.substr(start, end - start),
                                           nullptr, false);
            start = end + 1;
            if (!j.is_discarded())
            {
                out.push_back(std::move(j));
            }
        }
        return out;
    }

private:
    testbench::TempDir dir_;
    std::string log_;
    std::unique_ptr<testbench::Process> process_;
};

// The logging service: CommitWithLvl and CommitResolvedWithLvl.
class LoggingStandin
{
public:
    // `answers`: the answers to successive calls, the last one repeating.
    explicit LoggingStandin(const testbench::PrivateBus& bus,
                            std::vector<uint32_t> answers = {1}) :
        standin_(bus, description(answers), "xyz.openbmc_project.Logging")
    {}

    std::vector<LogEntry> entries() const
    {
        std::vector<LogEntry> out;
        for (const auto& j : standin_.calls())
        {
            if (j.value("interface", "") !=
                "xyz.openbmc_project.Logging.Internal.Manager")
            {
                continue;
            }
            LogEntry e;
            e.method = j.value("member", "");
            const auto& args = j.at("args");
            e.transactionId = args.at(0).get<uint64_t>();
            e.message = args.at(1).get<std::string>();
            e.level = args.at(2).get<uint32_t>();
            if (j.contains("shm") && j.at("shm").is_string())
            {
                e.shm = j.at("shm").get<std::string>();
            }
            out.push_back(std::move(e));
        }
        return out;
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

    StandinProcess standin_;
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

} // namespace reporttest
