// Simulated PSUs for the tests: their description, and the environment
// that points the preload library of an in-process test at them.
#pragma once

#include "hwsim/control.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace powerunit::test
{

// A "pmbus_psu" device of `preset` at `addr`, with extra keys.
inline nlohmann::json psuDevice(uint16_t addr, const std::string& preset,
                                const nlohmann::json& extra = nullptr)
{
    nlohmann::json device = {
        {"addr", addr}, {"kind", "pmbus_psu"}, {"preset", preset}};
    if (extra.is_object())
    {
        device.update(extra);
    }
    return device;
}

// While alive, this process's simulated buses are those of `hw`.
class InProcessHardware
{
public:
    explicit InProcessHardware(const hwsim::Control& hw)
    {
        ::setenv("TARNEL_HWSIM", hw.descriptionPath().c_str(), 1);
        ::setenv("TARNEL_HWSIM_LOG", hw.logPath().c_str(), 1);
    }
    ~InProcessHardware()
    {
        ::unsetenv("TARNEL_HWSIM");
        ::unsetenv("TARNEL_HWSIM_LOG");
    }
    InProcessHardware(const InProcessHardware&) = delete;
    InProcessHardware& operator=(const InProcessHardware&) = delete;
};

} // namespace powerunit::test
