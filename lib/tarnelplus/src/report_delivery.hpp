// Delivery of reports: the fault log manager (LogType, Commit), the
// platform's logging service (CommitWithLvl, CommitResolvedWithLvl) and
// the shared-memory segment that carries an event-log entry's additional
// data. Internal to libtarnelplus.
#pragma once

#include "tarnel/sdbus_handles.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnelplus
{

inline constexpr int deliveryTries = 10;
inline constexpr std::chrono::milliseconds deliveryPause{20};
inline constexpr std::size_t shmSegmentSize = 512;

// One system-bus connection for the calls of one report.
class ReportBus
{
public:
    ReportBus();

    // Null when the bus cannot be reached.
    sd_bus* get() const
    {
        return bus_.get();
    }

private:
    tarnel::sd::BusPtr bus_;
};

// LogType of the fault log manager; "idl" when it cannot be read, "" when
// it is not a string.
std::string get_report_logType(ReportBus& bus);

// Commit to the fault log manager; its answer, 0 when the call failed.
uint32_t report_idl(ReportBus& bus, uint32_t code, const std::string& type,
                    const std::string& name, const std::string& level,
                    bool deassert, const std::vector<std::string>& params);

// `method` (CommitWithLvl or CommitResolvedWithLvl) of the logging service
// with this process's id as transaction id; its answer, 0 when the call
// failed.
uint32_t report_log(ReportBus& bus, const std::string& message,
                    const char* method, uint32_t level);

// Writes `text` (cut to 511 bytes) with its terminator to the start of
// this process's segment (key: the process id, 512 bytes, mode 0600);
// 1 on success, 0 on failure.
int fill_shm_sprintf(const std::string& text);

// Waits between two delivery tries.
void pauseBetweenTries();

} // namespace tarnelplus
