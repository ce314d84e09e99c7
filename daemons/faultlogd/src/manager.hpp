// The public fault log object /xyz/openbmc_project/idl: DeleteAll,
// DeleteSql, IdlCap, LogType and the IdlAsserted signal.
#pragma once

#include "internal_manager.hpp"
#include "tarnel/sdbus_handles.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace phosphor::idl
{

class Manager
{
public:
    Manager(sd_bus* bus, const char* path, internal::Manager& internal);
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // DeleteAll: removes every record; the catalogue stays.
    void eraseAll();
    // DeleteSql: logs the condition; deletes nothing.
    void erasesql(const std::string& condition);

    uint32_t idlCap() const
    {
        return idlCap_;
    }
    void idlCap(uint32_t value);
    const std::string& logType() const
    {
        return logType_;
    }
    // Any text: reporters send a type other than "idl", "sel" or "all"
    // nowhere.
    void logType(const std::string& value);

    // Publishes the internal manager's cap and log type.
    void publish();

private:
    sd_bus* bus_;
    std::string path_;
    internal::Manager& internal_;
    uint32_t idlCap_ = 2000;
    std::string logType_ = "idl";
    std::vector<tarnel::sd::SlotPtr> slots_;
};

// True for the log types a reporter sends somewhere.
bool knownLogType(const std::string& value);

} // namespace phosphor::idl
