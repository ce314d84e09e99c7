// The process-wide state of the fan mode manager: the fan table, the
// settings from the configuration file and the mode in force.
#pragma once

#include <map>
#include <string>

namespace fanmoded
{

// One configured fan; its name is the key of the fan table.
// NOLINTNEXTLINE(readability-identifier-naming): the name it is given
struct fanConfig_t
{
    // The PWM file (duty 0..255 as decimal text), after "**" resolution.
    std::string path;
    // Manual rate in percent last given by the mode applier; below 0: the
    // fan's PWM is left alone.
    int rate = 0;
    // Free text published as the fan object's `hardware`.
    std::string hardware;
};

// Ordered by fan name (byte order).
using FanTable = std::map<std::string, fanConfig_t>;

struct Settings
{
    int manualMinFanPercentage = 20;
    int manualModeDefPercentage = 50;
    bool fanModeHistory = false;
    std::string fileModeFile = "/etc/fanMode";
    bool fanFullSpeedIsPwmLow = false;
};

struct State
{
    FanTable fanTable;
    Settings settings;
    std::string currentFanMode = "autoMode:stand";
    // The rate base "NA" gives every fan; -1 leaves the PWM alone.
    int naBaseRate = -1;
    bool testLog = false;
    std::string configPath;
};

constexpr const char* version = "0.0.1";
constexpr const char* defaultConfigPath = "/usr/share/swampd/manu_config.json";
// Each fan's object is this prefix followed by the fan name.
constexpr const char* fanPathPrefix = "/xyz/openbmc_project/tarnel/";

} // namespace fanmoded
