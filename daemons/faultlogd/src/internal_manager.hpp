// The internal manager: serves Commit, the only way records enter the
// fault log, with its repeat and deassert rules and the record cap.
#pragma once

#include "record_count.hpp"
#include "tarnel/sdbus_handles.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace phosphor::idl::internal
{

// Thrown by commit() when IdlAsserted could not be sent; the record is
// stored and the identifier advanced all the same.
struct SignalError
{
    int error; // negative errno
};

class Manager
{
public:
    // Sends IdlAsserted(id); returns 0 or a negative errno.
    using SignalSender = std::function<int(uint32_t id)>;

    // Registers Commit on `path` and announces the object.
    Manager(sd_bus* bus, const char* path, SignalSender sendSignal);
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // The D-Bus Commit: returns the new record's identifier, 1 for a
    // refused report, 0 when storing failed.
    uint32_t commit(uint32_t code, const std::string& type,
                    const std::string& name, const std::string& level,
                    bool deassert, const std::vector<std::string>& params);

    // Reads the next identifier from the table (largest ID plus 1, 1 when
    // empty). Until this succeeds, commit() re-reads it and stores nothing.
    bool restoreNextId();

    void setCap(uint32_t cap)
    {
        cap_ = cap;
    }
    uint32_t cap() const
    {
        return cap_;
    }
    void setLogType(std::string logType)
    {
        logType_ = std::move(logType);
    }
    const std::string& logType() const
    {
        return logType_;
    }

private:
    sd_bus* bus_;
    std::string path_;
    SignalSender sendSignal_;
    tarnel::sd::SlotPtr slot_;
    // Unknown while the table could not be read: never guess an
    // identifier that may collide.
    std::optional<uint32_t> nextId_;
    // Records in the table, for the cap.
    RecordCount records_;
    uint32_t cap_ = 2000;
    std::string logType_ = "idl";
};

} // namespace phosphor::idl::internal
