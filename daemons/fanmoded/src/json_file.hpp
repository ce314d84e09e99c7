// The configuration loader fanmoded shares with fantune (lib/fanconfig).
#pragma once

#include "fanconfig/json_file.hpp"

namespace fanmoded
{

using fanconfig::ConfigError;
using fanconfig::loadJsonFile;

} // namespace fanmoded
