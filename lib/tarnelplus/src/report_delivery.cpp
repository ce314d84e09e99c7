#include "report_delivery.hpp"

#include "tarnel/log_text.h"
#include "tarnel/memory.hpp"
#include "tarnel/sdbus_property.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tarnelplus
{

namespace
{

constexpr const char* idlService = "xyz.openbmc_project.Idl";
constexpr const char* loggingService = "xyz.openbmc_project.Logging";

// A new method call to `service`; null when it cannot be built (or there
// is no bus).
tarnel::sd::MessagePtr newCall(ReportBus& bus, const char* service,
                               const char* path, const char* interface,
                               const char* member)
{
    sd_bus_message* call = nullptr;
    if (bus.get() == nullptr ||
        sd_bus_message_new_method_call(bus.get(), &call, service, path,
                                       interface, member) < 0)
    {
        return nullptr;
    }
    return tarnel::sd::MessagePtr(call);
}

// Sends `call` and waits for its reply at most `timeoutUs` microseconds
// (0: the connection's method-call timeout); the reply, or null when the
// call failed.
tarnel::sd::MessagePtr send(ReportBus& bus, const tarnel::sd::MessagePtr& call,
                            std::uint64_t timeoutUs = 0)
{
    tarnel::sd::Error error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus.get(), call.get(), timeoutUs, &error, &reply) < 0)
    {
        return nullptr;
    }
    return tarnel::sd::MessagePtr(reply);
}

} // namespace

namespace
{

// True when the peer of `bus` has hung up (the bus daemon ended), which
// sd-bus only notices at the next call on it.
bool hungUp(sd_bus* bus)
{
    pollfd peer{sd_bus_get_fd(bus), POLLRDHUP, 0};
    if (peer.fd < 0)
    {
        return true;
    }
    return ::poll(&peer, 1, 0) > 0 &&
           (peer.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

bool usable(sd_bus* bus)
{
    return sd_bus_is_open(bus) > 0 && !hungUp(bus);
}

std::uint64_t queuedRead(sd_bus* bus)
{
    std::uint64_t queued = 0;
    return sd_bus_get_n_queued_read(bus, &queued) < 0 ? 0 : queued;
}

// What a connection made for one call reads besides its reply when nobody
// else sends it anything: the bus daemon's NameAcquired, which follows the
// answer to Hello and so comes ahead of the reply.
constexpr std::uint64_t newConnectionReads = 1;

} // namespace

ReportBus::ReportBus()
{
    // A forked child gets no reference to its parent's connection (null).
    // sd-bus answers 1 when it made the thread's default connection now:
    // the caller held none, and it goes with this reference.
    sd_bus* bus = nullptr;
    const int made = sd_bus_default_system(&bus);
    if (made >= 0 && bus != nullptr)
    {
        if (usable(bus))
        {
            shared_.reset(bus);
            madeForCall_ = made > 0;
            return;
        }
        sd_bus_unref(bus);
    }
    bus = nullptr;
    if (sd_bus_open_system(&bus) >= 0)
    {
        own_.reset(bus);
        madeForCall_ = true;
    }
}

ReportBus::~ReportBus()
{
    // What the connection read besides the call's reply is its holder's.
    // One the caller keeps holds it for the caller's loop: nothing of it is
    // freed here, so nothing is given back either (a trim would only walk
    // the caller's heap under the allocator's lock). One made for the call
    // goes whole, with what it read; when that is more than a new
    // connection reads, others sent it messages while the call waited, up
    // to the bus daemon's limit of about 127 MB, and glibc's allocator would
    // keep their pages for the process.
    sd_bus* bus = get();
    const bool flooded =
        madeForCall_ && bus != nullptr && queuedRead(bus) > newConnectionReads;
    shared_.reset();
    own_.reset();
    if (flooded)
    {
        tarnel::releaseFreedMemory();
    }
}

std::string get_report_logType()
{
    ReportBus bus;
    if (bus.get() == nullptr)
    {
        tarnel_print_text(stderr, "get_report_logType : catch Failed to "
                                  "xyz.openbmc_project.Idl.LogType.\n");
        return "idl";
    }
    auto logType = tarnel::sd::getProperty<std::string>(
        bus.get(), idlService, "/xyz/openbmc_project/idl",
        "xyz.openbmc_project.Idl.LogType", "LogType");
    if (logType.failed == tarnel::sd::PropertyStep::call)
    {
        tarnel_print_text(stderr, "get_report_logType : Failed to get "
                                  "xyz.openbmc_project.Idl.LogType.\n");
        return "idl";
    }
    // A variant that holds anything but a string gives an empty text.
    return std::move(logType.value);
}

uint32_t report_idl(uint32_t code, const std::string& type,
                    const std::string& name, const std::string& level,
                    bool deassert, const std::vector<std::string>& params)
{
    ReportBus bus;
    std::vector<char*> strv;
    for (const std::string& p : params)
    {
        strv.push_back(const_cast<char*>(p.c_str()));
    }
    strv.push_back(nullptr);
    auto call =
        newCall(bus, idlService, "/xyz/openbmc_project/idl/internal/manager",
                "xyz.openbmc_project.Idl.Internal.Manager", "Commit");
    tarnel::sd::MessagePtr reply;
    if (call &&
        sd_bus_message_append(call.get(), "usssb", code, type.c_str(),
                              name.c_str(), level.c_str(),
                              deassert ? 1 : 0) >= 0 &&
        sd_bus_message_append_strv(call.get(), strv.data()) >= 0)
    {
        reply = send(bus, call);
    }
    uint32_t id = 0;
    if (!reply || sd_bus_message_read(reply.get(), "u", &id) < 0)
    {
        tarnel_print_text(
            stderr, "report_idl:catch Failed to get xyz.openbmc_project.Idl."
                    "\n");
        return 0;
    }
    return id;
}

int fill_shm_sprintf(const std::string& text)
{
    int id =
        shmget(static_cast<key_t>(getpid()), shmSegmentSize, IPC_CREAT | 0600);
    if (id < 0)
    {
        tarnel_print_text(stderr, "fill_shm_sprintf:shmget error.\n");
        return 0;
    }
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1))
    {
        tarnel_print_text(stderr, "fill_shm_sprintf:get shm space fail.\n");
        return 0;
    }
    std::size_t length = std::min(text.size(), shmSegmentSize - 1);
    std::memcpy(at, text.data(), length);
    static_cast<char*>(at)[length] = '\0';
    shmdt(at);
    return 1;
}

namespace
{

// The lock of this process's segment. A forked child has only the thread
// that forked and a segment of its own (its pid is the key): a lock one of
// its parent's other threads held at the fork is of no use to it and would
// never be let go there, so the child starts with a fresh one.
std::timed_mutex segmentLock;
[[maybe_unused]] const int segmentLockFreshInChild = pthread_atfork(
    nullptr, nullptr, [] { new (&segmentLock) std::timed_mutex; });

// CommitWithLvl or CommitResolvedWithLvl of the logging service, with this
// process's id as transaction id; null when it cannot be built.
tarnel::sd::MessagePtr loggingCall(ReportBus& bus, const std::string& message,
                                   const char* method, uint32_t level)
{
    auto call = newCall(bus, loggingService,
                        "/xyz/openbmc_project/logging/internal/manager",
                        "xyz.openbmc_project.Logging.Internal.Manager", method);
    if (!call || sd_bus_message_append(call.get(), "tsu",
                                       static_cast<uint64_t>(getpid()),
                                       message.c_str(), level) < 0)
    {
        return nullptr;
    }
    return call;
}

// Writes `data` into the segment and sends `call`, at which the logging
// service reads it, under the segment's lock, so that the service reads
// the text of the thread that called. The connection's method-call timeout,
// counted from `begun`, bounds the try: the Hello of a connection made for
// it (said before the lock is taken), the wait for the lock and the call. A
// lock not taken within it fails the try (null), as a call not answered
// within it does.
tarnel::sd::MessagePtr
    sendWithSegment(ReportBus& bus, const tarnel::sd::MessagePtr& call,
                    const std::string& data,
                    std::chrono::steady_clock::time_point begun)
{
    std::uint64_t timeoutUs = 0;
    const char* unique = nullptr;
    if (sd_bus_get_method_call_timeout(bus.get(), &timeoutUs) < 0 ||
        sd_bus_get_unique_name(bus.get(), &unique) < 0)
    {
        return nullptr;
    }
    // An infinite timeout (sd-bus's UINT64_MAX), or one beyond what the
    // clock counts, sets no end.
    using Clock = std::chrono::steady_clock;
    const auto room = std::chrono::floor<std::chrono::microseconds>(
        Clock::time_point::max() - begun);
    const auto deadline = timeoutUs >= static_cast<std::uint64_t>(room.count())
                              ? Clock::time_point::max()
                              : begun + std::chrono::microseconds(timeoutUs);
    const std::unique_lock<std::timed_mutex> held(segmentLock, deadline);
    const auto left =
        std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now());
    if (!held.owns_lock() || left.count() <= 0)
    {
        return nullptr;
    }
    fill_shm_sprintf(data);
    return send(bus, call, static_cast<std::uint64_t>(left.count()));
}

} // namespace

uint32_t report_log(const std::string& message, const char* method,
                    uint32_t level, const std::string& segmentText)
{
    const auto begun = std::chrono::steady_clock::now();
    // Connecting, building the call and closing need no lock.
    ReportBus bus;
    const auto call = loggingCall(bus, message, method, level);
    const auto reply =
        call ? sendWithSegment(bus, call, segmentText, begun) : nullptr;
    uint32_t answer = 0;
    if (!reply || sd_bus_message_read(reply.get(), "u", &answer) < 0)
    {
        tarnel_print_text(stderr, "report_log:catch Failed to get "
                                  "xyz.openbmc_project.Logging.\n");
        return 0;
    }
    return answer;
}

void pauseBetweenTries()
{
    std::this_thread::sleep_for(deliveryPause);
}

} // namespace tarnelplus
