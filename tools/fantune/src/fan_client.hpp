// The fan mode manager's client: the fan mode, per-fan rates and speeds,
// and the test-log flags, as Properties Get/Set calls on the system bus.
#pragma once

#include <cstdint>
#include <sdbus-c++/IConnection.h>
#include <string>
#include <vector>

namespace fantune
{

// The class of a fan mode string.
enum FanModeClass : int
{
    modeReadFailed = -1,
    modeOther = 0,
    modeManual = 1, // "manuAlls..." or "manuOnly..."
    modeAuto = 2,   // "autoMode..."
};

class FanClient
{
public:
    explicit FanClient(bool verbose) : verbose_(verbose)
    {}

    // setfan manual|auto [value]: sets fanMode; 0, or -1 on failure.
    int requestFanMode(const std::string& modeWord, const std::string& value);
    int readFanMode(sdbus::IConnection& bus);
    // logon / logoff: the manager's flag, then in manual or automatic mode
    // the fan-control flag; 0, or -1 on failure.
    int setLogFlag(bool enable);
    // The names in `fans` ("a#b#"), empty on failure.
    std::vector<std::string> readFanList(sdbus::IConnection& bus);
    // One fan, or every fan for "all"/"All"; always 0.
    int setFanRates(const std::string& name, const std::string& rateText);
    int setOneFanRate(const std::string& name, const std::string& rateText);
    int32_t readFanRate(sdbus::IConnection& bus, const std::string& name);
    double readFanRpm(sdbus::IConnection& bus, const std::string& name);
    // getfan [name]: the mode and one line per fan; -1 when the mode
    // cannot be read.
    int showFanInfo(const std::string& name);

private:
    bool verbose_;
};

// True when `name` can be used as a fan's object path element; otherwise
// reports it (stderr and the system log) and returns false.
bool checkFanName(const std::string& name);

} // namespace fantune
