// Delivery of reports: the fault log manager (LogType, Commit), the
// platform's logging service (CommitWithLvl, CommitResolvedWithLvl) and
// the shared-memory segment that carries an event-log entry's additional
// data. Internal to libtarnelplus.
#pragma once

#include "tarnel/sdbus_handles.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnelplus
{

inline constexpr int deliveryTries = 10;
inline constexpr std::chrono::milliseconds deliveryPause{20};
inline constexpr std::size_t shmSegmentSize = 512;

// The connection of one D-Bus call: a reference to the calling thread's
// default system-bus connection, taken for the call and released after it.
// The connection is the caller's: nothing it read is dropped here. When the
// caller holds no other reference, the connection (and what it read) goes
// with the call; when it holds one, what it read stays for the caller's
// loop. When that connection is unusable here (its peer hung up while the
// caller holds it, or it belongs to the parent of a forked process), the
// call opens a connection of its own, which goes whole with the call.
// A connection that goes with the call and read more than a new
// connection's NameAcquired besides its reply (what others sent it while
// the call waited) gives the memory back to the system as it goes; one
// the caller keeps never does (what it read stays, and the caller's heap
// is the caller's).
class ReportBus
{
public:
    ReportBus();
    ~ReportBus();
    ReportBus(const ReportBus&) = delete;
    ReportBus& operator=(const ReportBus&) = delete;

    // Null when the bus cannot be reached.
    sd_bus* get() const
    {
        return shared_ ? shared_.get() : own_.get();
    }

private:
    struct Unref
    {
        void operator()(sd_bus* bus) const
        {
            sd_bus_unref(bus);
        }
    };
    std::unique_ptr<sd_bus, Unref> shared_;
    tarnel::sd::BusPtr own_;
    // True when the connection was made for the call: the thread's default
    // one made here (the caller held none), or one of its own.
    bool madeForCall_ = false;
};

// LogType of the fault log manager; "idl" when it cannot be read, "" when
// it is not a string.
std::string get_report_logType();

// Commit to the fault log manager; its answer, 0 when the call failed.
uint32_t report_idl(uint32_t code, const std::string& type,
                    const std::string& name, const std::string& level,
                    bool deassert, const std::vector<std::string>& params);

// Writes `text` (cut to 511 bytes) with its terminator to the start of
// this process's segment (key: the process id, 512 bytes, mode 0600);
// 1 on success, 0 on failure.
int fill_shm_sprintf(const std::string& text);

// One try of an event-log entry: `method` (CommitWithLvl or
// CommitResolvedWithLvl) of the logging service with this process's id as
// transaction id, `message` and `level`, at which the service reads this
// process's segment; `segmentText` is written into the segment
// (fill_shm_sprintf, whose failure does not stop the try) just before the
// call. The segment is the process's one: one thread at a time writes it
// and waits for that call, so that the service reads the text of the
// thread that called. The connection's method-call timeout bounds the
// whole try, the wait for that turn included: a turn not come within it
// fails the try. The answer, 0 when the try failed.
uint32_t report_log(const std::string& message, const char* method,
                    uint32_t level, const std::string& segmentText);

// Waits between two delivery tries.
void pauseBetweenTries();

} // namespace tarnelplus
