/*
 * Compares the stored setting with the driver's "failoverEnable" and "preferrChannel" texts and
 * returns the one write that would make the driver follow it, or nullopt when they already agree.
 */
#include "enforcement.hpp"

#include "decimal.hpp"

namespace nicswitchd
{

std::optional<DriverWrite> enforcement(const FailoverSetting& setting,
                                       const DriverValues& driver)
{
    const auto find = [&driver](const char* name) {
        auto it = driver.find(name);
        return it == driver.end() ? std::string() : it->second;
    };
    const bool driverEnabled = find("failoverEnable") == "1";
    if (setting.enable)
    {
        if (!driverEnabled)
        {
            // Enabling asks for channel 0, whatever channel the setting holds.
            return DriverWrite{true, 0};
        }
        return std::nullopt;
    }
    if (driverEnabled || parseDecimal32(find("preferrChannel")) !=
                             std::optional<int32_t>(setting.channel))
    {
        return DriverWrite{false, setting.channel};
    }
    return std::nullopt;
}

} // namespace nicswitchd
