// What the poll writes into the driver to make it follow the stored
// setting.
#pragma once

#include "failover_config.hpp"
#include "ncsi_driver.hpp"

#include <cstdint>
#include <optional>

namespace nicswitchd
{

struct DriverWrite
{
    bool enable;
    int32_t channel;

    bool operator==(const DriverWrite&) const = default;
};

// - setting enabled, driver not ("failoverEnable" is not exactly "1"):
//   enable on channel 0;
// - setting disabled, driver enabled or on another channel than the
//   setting's (a "preferrChannel" text that is no 32-bit number counts as
//   another): disable on the setting's channel;
// - otherwise nothing (with the setting enabled the channel is not
//   compared).
std::optional<DriverWrite> enforcement(const FailoverSetting& setting,
                                       const DriverValues& driver);

} // namespace nicswitchd
