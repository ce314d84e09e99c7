// One D-Bus object per fan: /xyz/openbmc_project/tarnel/<name>,
// interface xyz.openbmc_project.fan. Reads and writes the fan's PWM file
// on every property access.
#pragma once

#include "rates.hpp"
#include "state.hpp"

#include <cstdint>
#include <memory>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>
#include <string>

namespace fanmoded
{

constexpr const char* fanInterface = "xyz.openbmc_project.fan";

// NOLINTNEXTLINE(readability-identifier-naming): the name it is given
class fanController
{
public:
    fanController(std::string name, sdbus::IConnection& bus, fanConfig_t config,
                  const RateScale& scale);
    virtual ~fanController() = default;
    fanController(const fanController&) = delete;
    fanController& operator=(const fanController&) = delete;

private:
    int readPwm() const;
    void setPwm(int32_t v);
    void setRate(int32_t v);
    void setValue(int32_t v);
    void write(int32_t requested, const char* what, int32_t pwm);

    // The members keep the names they are given (no trailing '_').
    // NOLINTBEGIN(readability-identifier-naming)
    int32_t rate = 0;
    int32_t pwm = 0;
    std::string pwmPath;
    std::string name;
    fanConfig_t config;
    // NOLINTEND(readability-identifier-naming)
    const RateScale& scale_;
    std::unique_ptr<sdbus::IObject> object_;
};

} // namespace fanmoded
