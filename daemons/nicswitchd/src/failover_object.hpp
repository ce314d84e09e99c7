// The bus face: xyz.openbmc_project.failover.status on
// /xyz/openbmc_project/failover.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>
#include <string>

namespace nicswitchd
{

inline constexpr const char* busName = "xyz.openbmc_project.failover";
inline constexpr const char* objectPath = "/xyz/openbmc_project/failover";
inline constexpr const char* interfaceName =
    "xyz.openbmc_project.failover.status";

class FailoverObject
{
public:
    // Answers setFailOver(enable, channel); may throw sdbus::Error.
    using SetFailOver = std::function<bool(bool enable, int32_t channel)>;

    // Registers the seven read-only properties (initial values "", 0, -1,
    // false, 0, 0, 0) and setFailOver, announces the interface and emits
    // PropertiesChanged once for each property.
    FailoverObject(sdbus::IConnection& bus, SetFailOver onSetFailOver);

    // Each stores the value and emits PropertiesChanged for it, changed or
    // not. The interface name is stored with the bytes sd-bus refuses (not
    // UTF-8, noncharacters such as U+FFFE) replaced by '?'.
    void setInterfaceName(const std::string& value);
    void setFailoverEnable(bool value);
    // The integer properties by name ("packageID", "preferrChannel",
    // "channelLinkStat", "channelCount", "currentChannel"); false for
    // another name.
    bool setInteger(const std::string& name, int32_t value);

private:
    void changed(const char* property);

    std::string interfaceName_;
    int32_t packageID_ = 0;
    int32_t preferrChannel_ = -1;
    bool failoverEnable_ = false;
    int32_t channelLinkStat_ = 0;
    int32_t channelCount_ = 0;
    int32_t currentChannel_ = 0;
    SetFailOver onSetFailOver_;
    std::unique_ptr<sdbus::IObject> object_;
};

} // namespace nicswitchd
