/*
 * Talks to the fan mode manager and the fan sensor service through Properties calls on the system
 * bus. Each public operation opens its own connection and passes it to the readers that take a
 * bus. Failures go to stderr, and most also go to the system log through FANTUNE_LOG. The first
 * eight characters of the fan mode string classify it. The fan list is one '#'-terminated string,
 * and each fan's rate and speed are properties of per-fan objects under fixed paths.
 */
#include "fan_client.hpp"

#include "dbus_properties.hpp"
#include "log.hpp"
#include "tarnel/log_text.h"
#include "tarnel/object_path.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace fantune
{

namespace
{

// The mode, the fan list, the manager's log flag and every fan's rate all come from this service.
constexpr const char* modeService = "xyz.openbmc_project.tarnel.fanMode";
constexpr const char* fanPathPrefix = "/xyz/openbmc_project/tarnel/";

// The next two properties copy this object's path and interface; definitions in one file are
// initialised top-down, so this one must stay first.
const Property fanModeProperty{modeService,
                               "/xyz/openbmc_project/tarnel/fanMode",
                               "xyz.openbmc_project.fanMode", "fanMode"};
const Property fansProperty{modeService, fanModeProperty.path,
                            fanModeProperty.interface, "fans"};
const Property modeLogFlag{modeService, fanModeProperty.path,
                           fanModeProperty.interface, "logflag"};
// The fan-control flag lives in a separate service and is written only in manual or automatic
// mode.
const Property fanCtrlLogFlag{"xyz.openbmc_project.tarnel.FanCtrl",
                              "/xyz/openbmc_project/tarnel/fanctrl",
                              "xyz.openbmc_project.fanctrl.flag", "logflag"};

Property rateOf(const std::string& fan)
{
    // The fan name becomes the last path element, so callers pass it through checkFanName first.
    return {modeService, fanPathPrefix + fan, "xyz.openbmc_project.fan",
            "valueRate"};
}

Property speedOf(const std::string& fan)
{
    return {"xyz.openbmc_project.FanSensor",
            "/xyz/openbmc_project/sensors/fan_tach/" + fan,
            "xyz.openbmc_project.Sensor.Value", "Value"};
}

// The rate text as atoi() reads it (leading blanks and a sign, digits up
// to the first other character, 0 without any), kept within 32 bits.
int32_t parseRate(const std::string& text)
{
    // Worked cases: " 42%" gives 42 and "abc" gives 0. Where long is 64 bits, "5000000000" is
    // clamped to INT32_MAX.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
    {
        return INT32_MAX;
    }
    if (value < INT32_MIN)
    {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

} // namespace

bool checkFanName(const std::string& name)
{
    if (tarnel::isObjectPathElement(name))
    {
        return true;
    }
    // A refused name is reported both on stderr and in the system log.
    tarnel_print_text(stderr, "invalid fan name \"%s\", skipped\n",
                      name.c_str());
    FANTUNE_LOG("invalid fan name \"%s\", skipped\n", name.c_str());
    return false;
}

int FanClient::requestFanMode(const std::string& modeWord,
                              const std::string& value)
{
    auto bus = openSystemBus();
    std::string mode;
    if (modeWord == "manual")
    {
        // Examples: manual with 60 gives "manuAlls:60", manual alone gives "manuOnly:NA%", and
        // auto with eco gives "autoMode:eco".
        mode = value.empty() ? "manuOnly:NA%" : "manuAlls:" + value;
    }
    else
    {
        mode = value.empty() ? "autoMode:stand" : "autoMode:" + value;
    }
    FANTUNE_LOG("set fanmode %s\n", mode.c_str());
    // A null bus short-circuits the check, so the connection is never dereferenced.
    if (!bus || !setProperty(*bus, fanModeProperty, mode))
    {
        tarnel_print_text(stderr, " fan set fail!! \n");
        FANTUNE_LOG("set fanmode %s fail!!\n", mode.c_str());
        return -1;
    }
    return 0;
}

int FanClient::readFanMode(sdbus::IConnection& bus)
{
    // A reply that is not a string reads as "", which is classed as modeOther.
    const auto mode = getProperty<std::string>(bus, fanModeProperty);
    if (!mode)
    {
        if (verbose_)
        {
            tarnel_print_text(stderr, "get fanmode fail\n");
        }
        return modeReadFailed;
    }
    if (verbose_)
    {
        tarnel_print_text(stderr, "get fanMode  %s\n", mode->c_str());
    }
    // substr returns a shorter string whole, so "auto" is classed as modeOther.
    const std::string head = mode->substr(0, 8);
    if (head == "manuAlls" || head == "manuOnly")
    {
        return modeManual;
    }
    return head == "autoMode" ? modeAuto : modeOther;
}

int FanClient::setLogFlag(bool enable)
{
    auto bus = openSystemBus();
    // A bus that cannot be opened counts as a failed mode read, so *bus below is never null.
    const int mode = bus ? readFanMode(*bus) : modeReadFailed;
    if (mode == modeReadFailed)
    {
        tarnel_print_text(stderr, " log set fail!! \n");
        return -1;
    }
    FANTUNE_LOG("set fan mode log enable %d \n", enable ? 1 : 0);
    // The manager's flag is written first; the fan-control flag follows only in manual or
    // automatic mode.
    if (!setProperty(*bus, modeLogFlag, enable))
    {
        tarnel_print_text(stderr, " log set fail!! \n");
        FANTUNE_LOG("set fan mode log enable %d \n", enable ? 1 : 0);
        return -1;
    }
    if (mode == modeOther)
    {
        // In any other mode the fan-control flag is left alone and the call still succeeds.
        return 0;
    }
    FANTUNE_LOG("set fan auto mode log enable %d \n", enable ? 1 : 0);
    if (!setProperty(*bus, fanCtrlLogFlag, enable))
    {
        tarnel_print_text(stderr, " log set fail!! \n");
        FANTUNE_LOG("set fan auto mode log enable %d faill\n", enable ? 1 : 0);
        return -1;
    }
    return 0;
}

std::vector<std::string> FanClient::readFanList(sdbus::IConnection& bus)
{
    const auto fans = getProperty<std::string>(bus, fansProperty);
    if (!fans)
    {
        tarnel_print_text(stderr, " fan  get fail!! \n");
        return {};
    }
    // Each name ends with '#'; text after the last '#' is not a name.
    std::vector<std::string> names;
    // Example: "fan0#fan1#x" yields fan0 and fan1 and drops "x". "a##" yields "a" and an empty
    // name, which is passed on to checkFanName.
    size_t start = 0;
    while (start < fans->size())
    {
        const size_t end = fans->find('#', start);
        if (end == std::string::npos)
        {
            break;
        }
        names.push_back(fans->substr(start, end - start));
        start = end + 1;
    }
    return names;
}

int FanClient::setFanRates(const std::string& name, const std::string& rateText)
{
    // Only the exact words "all" and "All" select every fan; "ALL" is treated as a fan name. The
    // result of setOneFanRate is ignored.
    if (name != "all" && name != "All")
    {
        setOneFanRate(name, rateText);
        return 0;
    }
    auto bus = openSystemBus();
    if (!bus)
    {
        // A failure to open the bus is reported like a failed list read, and the result is still
        // 0.
        tarnel_print_text(stderr, " fan  get fail!! \n");
        return 0;
    }
    for (const auto& fan : readFanList(*bus))
    {
        setOneFanRate(fan, rateText);
    }
    return 0;
}

int FanClient::setOneFanRate(const std::string& name,
                             const std::string& rateText)
{
    if (!checkFanName(name))
    {
        return -1;
    }
    auto bus = openSystemBus();
    // The text is parsed before printing, so "75abc" prints and sends 75. The line prints even if
    // the set then fails.
    const int32_t rate = parseRate(rateText);
    tarnel_print_text(stdout, "set %s = %d%%\n", name.c_str(), rate);
    FANTUNE_LOG("set  %s : rate %d\n", name.c_str(), rate);
    if (!bus || !setProperty(*bus, rateOf(name), rate))
    {
        FANTUNE_LOG("set  %s : rate %d faill !!\n", name.c_str(), rate);
        tarnel_print_text(stderr, " fan set fail!! \n");
        return -1;
    }
    return 0;
}

int32_t FanClient::readFanRate(sdbus::IConnection& bus, const std::string& name)
{
    // A failed call gives -1; a reply of another type gives 0 through getProperty.
    const auto rate = getProperty<int32_t>(bus, rateOf(name));
    if (!rate)
    {
        tarnel_print_text(stderr, " fan  Rate get fail!! \n");
        return -1;
    }
    return *rate;
}

double FanClient::readFanRpm(sdbus::IConnection& bus, const std::string& name)
{
    // On failure the line below prints RPM:-1.
    const auto speed = getProperty<double>(bus, speedOf(name));
    if (!speed)
    {
        tarnel_print_text(stderr, " fan RPM get fail!! \n");
        return -1.0;
    }
    return *speed;
}

int FanClient::showFanInfo(const std::string& name)
{
    auto bus = openSystemBus();
    // The mode must be read first; without it, neither the list nor any fan is read.
    const int mode = bus ? readFanMode(*bus) : modeReadFailed;
    if (mode == modeReadFailed)
    {
        tarnel_print_text(stderr, " log set fail!! \n");
        return -1;
    }
    // In modeOther no mode line is printed.
    if (mode == modeManual)
    {
        tarnel_print_text(stdout, " fan mode is manual \n");
    }
    else if (mode == modeAuto)
    {
        tarnel_print_text(stdout, " fan mode is auto \n");
    }
    const std::vector<std::string> fans =
        name.empty() ? readFanList(*bus) : std::vector<std::string>{name};
    for (const auto& fan : fans)
    {
        if (!checkFanName(fan))
        {
            continue;
        }
        // A failed read prints its own error, and the fan's line is still printed with -1.
        const double speed = readFanRpm(*bus, fan);
        const int32_t rate = readFanRate(*bus, fan);
        tarnel_print_text(stdout, "%s RPM:%g Rate:%d%%\n", fan.c_str(), speed,
                          rate);
    }
    return 0;
}

} // namespace fantune
