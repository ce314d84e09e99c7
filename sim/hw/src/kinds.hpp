// The kinds of simulated device a description can name.
#pragma once

#include "device.hpp"

#include <memory>
#include <string>

namespace hwsim
{

// A new device of `kind` at `address`, not yet configured; nullptr for an
// unknown kind.
std::unique_ptr<Device> createDevice(const std::string& kind,
                                     std::uint16_t address);

} // namespace hwsim
