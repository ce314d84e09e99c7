// Test-side helper: runs platform-standin on the test's private bus and
// reads the calls it recorded.
//
//   testbench::PrivateBus bus;        // first: the stand-in joins it
//   platform::Standin standin(
//       {.files = {platform::serviceFile("host-state")}});
//   ... run the daemon under test ...
//   auto sets =
//       standin.waitForCalls("org.freedesktop.DBus.Properties", "Set");
//   {
//       auto still = standin.holdStill();   // a peer slow to answer
//       ... calls to it wait for their answers ...
//   }                                       // it answers them now
#pragma once

#include "testbench/testbench.hpp"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform
{

// One recorded call (a line of the record log).
struct Call
{
    double time = 0;
    std::string service;
    std::string destination;
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;
    std::string signature;
    // The arguments; a variant is {"sig": ..., "value": ...}.
    nlohmann::json args;
    // The shared-memory text of a method with "recordShmOfArg" (null when
    // the segment did not exist); absent (null) otherwise.
    nlohmann::json shm;
};

struct Descriptions
{
    // Description files or directories.
    std::vector<std::string> files = {};
    // Descriptions given as JSON, served after (and merged over) the files.
    std::vector<nlohmann::json> inlined = {};
};

// The path of a description shipped in sim/platform/services, e.g.
// serviceFile("host-state").
std::string serviceFile(const std::string& name);

// A process held still (SIGSTOP) until this goes or release() (SIGCONT):
// a peer that is slow to answer. The calls it receives meanwhile wait in
// its socket, and so do their callers.
class HeldStill
{
public:
    explicit HeldStill(pid_t pid) : pid_(pid)
    {
        if (::kill(pid_, SIGSTOP) != 0)
        {
            throw std::runtime_error("cannot stop process " +
                                     std::to_string(pid_));
        }
    }
    ~HeldStill()
    {
        release();
    }
    HeldStill(HeldStill&& other) noexcept : pid_(std::exchange(other.pid_, -1))
    {}
    HeldStill(const HeldStill&) = delete;
    HeldStill& operator=(const HeldStill&) = delete;
    HeldStill& operator=(HeldStill&&) = delete;

    void release()
    {
        if (pid_ > 0)
        {
            ::kill(pid_, SIGCONT);
            pid_ = -1;
        }
    }

private:
    pid_t pid_;
};

class Standin
{
public:
    // Starts the stand-in and waits until it owns every bus name; throws
    // std::runtime_error (with the stand-in's output) when it fails.
    explicit Standin(
        const Descriptions& descriptions,
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    const std::string& logPath() const
    {
        return logPath_;
    }
    testbench::Process& process()
    {
        return *process_;
    }
    // Holds the stand-in still until the result goes.
    HeldStill holdStill()
    {
        return HeldStill(process_->pid());
    }

    // Every call recorded so far, in order.
    std::vector<Call> calls() const;
    // The calls of one member (an empty interface matches any).
    std::vector<Call> calls(const std::string& interface,
                            const std::string& member) const;
    // The calls of one member that one service received.
    std::vector<Call> callsTo(const std::string& service,
                              const std::string& interface,
                              const std::string& member) const;
    // Waits until at least `count` calls of the member were recorded and
    // returns them all; fewer when the timeout passes first.
    std::vector<Call> waitForCalls(
        const std::string& interface, const std::string& member,
        size_t count = 1,
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Forgets the calls recorded so far.
    void clearCalls();

    // Run-time control (through xyz.openbmc_project.Tarnel.Standin). A
    // property that does not exist yet is created when `value` is
    // {"sig": ..., "value": ...}. Each throws std::runtime_error when the
    // stand-in refuses.
    void setProperty(const std::string& service, const std::string& path,
                     const std::string& interface, const std::string& name,
                     const nlohmann::json& value);
    // `answer`: {"reply": [...]}, {"error": {"name", "message"}} or
    // {"replies": [...]}, optionally with "in" and "out" signatures.
    void setReply(const std::string& service, const std::string& path,
                  const std::string& interface, const std::string& method,
                  const nlohmann::json& answer);
    void emitSignal(const std::string& service, const std::string& path,
                    const std::string& interface, const std::string& member,
                    const std::string& signature, const nlohmann::json& args);

private:
    void control(const std::string& service, const std::string& member,
                 const std::vector<std::string>& args);

    testbench::TempDir dir_;
    std::string logPath_;
    std::unique_ptr<testbench::Process> process_;
};

} // namespace platform
