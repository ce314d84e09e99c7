/*
 * Turns the parsed JSON configuration into the fan table and the fan mode settings, and refuses
 * malformed input with ConfigError. buildFanByJson walks the fans array and fetches the mandatory
 * keys through required. It roots each path with tarnel::rootPath and then expands its wildcard
 * with resolveWildcardPath. loadFanModeSettings copies only the keys that are present into an
 * existing Settings, so any field whose key is absent keeps its earlier value; int fields are
 * range-checked by the int overload of readSetting.
 */
#include "config.hpp"

#include "json_file.hpp"
#include "log.hpp"
#include "tarnel/json_integer.hpp"
#include "tarnel/root_path.h"

#include <filesystem>
#include <systemd/sd-bus.h>

namespace fanmoded
{

namespace
{

// Looks up a key that must exist, and `where` names the enclosing value in the message. For
// example, a fan entry without a path gives: a fan entry has no "path". A value that is not an
// object, such as an array or a string, is refused before the lookup.
const nlohmann::json& required(const nlohmann::json& object, const char* key,
                               const char* where)
{
    if (!object.is_object())
    {
        throw ConfigError(std::string(where) + " is not an object");
    }
    auto it = object.find(key);
    if (it == object.end())
    {
        throw ConfigError(std::string(where) + " has no \"" + key + "\"");
    }
    return *it;
}

// An absent key leaves the value as it was, while a present key of the wrong type makes get<T>
// throw the JSON library's type error. For an int& the non-template overload below is the better
// match and is chosen instead.
template <typename T>
void readSetting(const nlohmann::json& config, const char* key, T& value)
{
    auto it = config.find(key);
    if (it != config.end())
    {
        value = it->get<T>();
    }
}

// An int setting takes a number an int can hold: a fraction is cut off as
// the JSON library's conversion does, and a number out of range (1e12,
// 3000000000) is refused rather than converted with undefined behaviour.
void readSetting(const nlohmann::json& config, const char* key, int& value)
{
    auto it = config.find(key);
    if (it == config.end())
    {
        return;
    }
    auto number = tarnel::jsonInteger<int>(*it);
    if (!number)
    {
        throw ConfigError(std::string("\"") + key + "\" " + it->dump() +
                          " does not fit an int");
    }
    value = *number;
}

} // namespace

std::string resolveWildcardPath(const std::string& path)
{
    // A path without "**", or one that does not contain /sys/devices/platform/, comes back
    // untouched. The platform part may appear anywhere, so a test-root prefix still matches.
    auto star = path.find("**");
    if (star == std::string::npos ||
        path.find("/sys/devices/platform/") == std::string::npos)
    {
        return path;
    }
    std::string dir = path.substr(0, star);
    std::string rest = path.substr(star + 2);
    std::error_code ec;
    std::filesystem::directory_iterator listing(dir, ec);
    // A directory that cannot be listed, or that has no entries, leaves the "**" in the returned
    // path.
    if (ec || listing == std::filesystem::directory_iterator())
    {
        return path;
    }
    return (std::filesystem::path(dir) / listing->path().filename()).string() +
           rest;
}

FanTable buildFanByJson(const nlohmann::json& config, bool testLog)
{
    FanTable table;
    const auto& fans = required(config, "fans", "the configuration");
    if (!fans.is_array())
    {
        throw ConfigError("\"fans\" is not an array");
    }
    for (const auto& fan : fans)
    {
        std::string path = resolveWildcardPath(tarnel::rootPath(
            required(fan, "path", "a fan entry").get<std::string>()));
        std::string name =
            required(fan, "name", "a fan entry").get<std::string>();
        // The name becomes part of the fan's object path: refused here,
        // before anything is applied, rather than when the object is made.
        if (sd_bus_object_path_is_valid((fanPathPrefix + name).c_str()) <= 0)
        {
            throw ConfigError("fan name \"" + name +
                              "\" cannot be part of an object path");
        }
        // A missing "hardware" key falls back to the fan name.
        std::string hardware = fan.contains("hardware")
                                   ? fan.at("hardware").get<std::string>()
                                   : name;
        // Because operator[] is used, a duplicate name overwrites the earlier entry; rate starts
        // at 0 for each entry.
        auto& entry = table[name];
        entry.path = path;
        entry.hardware = hardware;
        entry.rate = 0;
    }
    if (testLog)
    {
        FANMODED_LOG(" buildFanByJson fan: \n");
        for (const auto& [name, fan] : table)
        {
            FANMODED_LOG("fan: %s   path: %s\n", name.c_str(),
                         fan.path.c_str());
        }
    }
    return table;
}

void loadFanModeSettings(const nlohmann::json& config, Settings& settings)
{
    if (!config.is_object())
    {
        throw ConfigError("the configuration is not an object");
    }
    // The log lines after these calls print the resulting values, defaults included, whether or
    // not their keys were present.
    readSetting(config, "manualMinFanPercentage",
                settings.manualMinFanPercentage);
    readSetting(config, "fanModeHistory", settings.fanModeHistory);
    readSetting(config, "fileModeFile", settings.fileModeFile);
    readSetting(config, "manualModeDefPercentage",
                settings.manualModeDefPercentage);
    readSetting(config, "fanFullSpeedIsPwmLow", settings.fanFullSpeedIsPwmLow);

    FANMODED_LOG("fanMode: manualMinFanPercentage=%d\n",
                 settings.manualMinFanPercentage);
    FANMODED_LOG("fanMode: manualModeDefPercentage=%d\n",
                 settings.manualModeDefPercentage);
    if (settings.fanModeHistory)
    {
        FANMODED_LOG("fanMode: fanMode_history=true\n");
    }
    FANMODED_LOG("fanMode: fileModeFile=%s\n", settings.fileModeFile.c_str());
    if (settings.fanFullSpeedIsPwmLow)
    {
        FANMODED_LOG("fanMode: fanFullSpeedIsPwmLow=true\n");
    }
}

} // namespace fanmoded
