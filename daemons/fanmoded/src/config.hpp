// The configuration file: fan table and settings.
#pragma once

#include "state.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace fanmoded
{

// The fan table from `fans`. A later entry with the same name replaces
// the earlier one. Throws ConfigError (or a JSON library error) when
// `fans`, a `name` or a `path` is missing or of the wrong type, or a name
// cannot be part of an object path. The paths are taken under the test
// root (tarnel::rootPath) before the wildcard is resolved.
FanTable buildFanByJson(const nlohmann::json& config, bool testLog);

// Replaces the first "**" of a path below /sys/devices/platform/ by the
// first entry of the directory before it; unchanged when there is none.
std::string resolveWildcardPath(const std::string& path);

// The five settings from the keys that are present; logs them.
void loadFanModeSettings(const nlohmann::json& config, Settings& settings);

} // namespace fanmoded
