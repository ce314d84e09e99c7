/*
 * Maps each PidAction either to a zone switch or to a unit restart. switchZones asks systemd for
 * the unit's sub-state. While it is running, set_pid_manual sets each zone's Manual property over
 * D-Bus, and then the flag file is written or removed. Otherwise the flag file is set first and
 * the unit is restarted. /run/pidbuildRunEnd decides whether zones are touched at all.
 */
#include "pid_control.hpp"

#include "files.hpp"
#include "log.hpp"
#include "spawn.hpp"
#include "tarnel/dbus/client.hpp"
#include "tarnel/root_path.h"

#include <filesystem>
#include <sdbus-c++/sdbus-c++.h>
#include <stdexcept>
#include <unistd.h>

namespace fanmoded
{

namespace
{

constexpr const char* systemdService = "org.freedesktop.systemd1";
constexpr const char* pidUnitPath =
    "/org/freedesktop/systemd1/unit/phosphor_2dpid_2dcontrol_2eservice";
constexpr const char* pidService = "xyz.openbmc_project.State.FanCtrl";
constexpr const char* zonesPath = "/xyz/openbmc_project/settings/fanctrl";
constexpr const char* modeInterface = "xyz.openbmc_project.Control.Mode";
constexpr const char* fanFlagFile = "/run/fanFlag";
constexpr const char* pidBuildFile = "/run/pidbuildRunEnd";

std::string zoneName(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int PidControl::switchPidMode(PidAction action)
{
    switch (action)
    {
        case PidAction::manual:
            FANMODED_TEST_LOG(state_.testLog, "need mode:  manual \n");
            return switchZones(true);
        case PidAction::automatic:
            FANMODED_TEST_LOG(state_.testLog, "need mode:  auto \n");
            return switchZones(false);
        case PidAction::restartAutomatic:
            FANMODED_TEST_LOG(state_.testLog, "need mode: restart auto \n");
            // The flag is removed before the restart. The result is 0 whatever systemctl does.
            setFanFlagFile(false);
            controlPidService();
            return 0;
    }
    // A value outside the three actions does nothing and returns 0.
    return 0;
}

int PidControl::switchZones(bool manual)
{
    // A unit that does not run is restarted, the flag file written first.
    if (getPidServiceState() != 3)
    {
        setFanFlagFile(manual);
        controlPidService();
        return 0;
    }
    if (set_pid_manual(manual) < 0)
    {
        FANMODED_TEST_LOG(state_.testLog,
                          manual ? "set  manual  fail\n" : "set  auto  fail\n");
        return -1;
    }
    // The flag file follows the zones only after every zone accepted the mode.
    setFanFlagFile(manual);
    return 0;
}

int PidControl::getPidServiceState()
{
    std::string subState;
    try
    {
        auto unit = sdbus::createProxy(bus_, systemdService, pidUnitPath);
        sdbus::Variant value =
            unit->getProperty("SubState")
                .onInterface("org.freedesktop.systemd1.Unit");
        subState = value.get<std::string>();
    }
    catch (const sdbus::Error&)
    {
        FANMODED_TEST_LOG(state_.testLog,
                          "get auto  mode status fail,need start auto mode\n");
        // switchZones treats a failed query as "not running" and restarts the unit.
        return 1;
    }
    FANMODED_TEST_LOG(state_.testLog, "now fan ctrl  status: %s\n",
                      subState.c_str());
    if (subState == "dead")
    {
        return 2;
    }
    if (subState == "running")
    {
        return 3;
    }
    return 0;
}

int PidControl::set_pid_manual(bool manual)
{
    const char* word = manual ? "Manula" : "auto";
    // When the build file is missing or not "ok", the flag is written and the check repeats after
    // 10 ms. If the file then exists without "ok", the zones are left to the flag file and 0 is
    // returned. If it is still missing, the zones are switched anyway.
    if (getPidBuildState() != 0)
    {
        setFanFlagFile(manual);
        usleep(10000);
        if (getPidBuildState() < 0)
        {
            FANMODED_LOG("set %s mode,Waiting for program startup to "
                         "complete\n",
                         word);
            return 0;
        }
    }

    // The zones in the order the PID daemon lists them.
    tarnel::dbus::ManagedObjects zones;
    try
    {
        zones = tarnel::dbus::getManagedObjects(bus_, pidService, zonesPath);
    }
    catch (const sdbus::Error&)
    {
        FANMODED_LOG("set_pid_manual:get pid fail\n");
        return -1;
    }
    // No zones counts as success.
    if (zones.empty())
    {
        FANMODED_LOG("set_pid_manual:  not zones!!\n");
        return 0;
    }

    for (const auto& [path, interfaces] : zones)
    {
        std::string zone = zoneName(path);
        auto mode = interfaces.find(modeInterface);
        // A zone without the Mode interface or its Manual property is skipped, not failed.
        if (mode == interfaces.end() ||
            mode->second.find("Manual") == mode->second.end())
        {
            FANMODED_LOG("%s set %s mode fail,no Manual Properties\n",
                         zone.c_str(), word);
            continue;
        }
        const sdbus::Variant& current = mode->second.at("Manual");
        if (!current.containsValueOfType<bool>())
        {
            // This propagates through switchPidMode to applyFanMode, which runs the extension
            // script and rethrows.
            throw std::runtime_error("zone " + zone +
                                     ": Manual is not a boolean");
        }
        // Zones already in the wanted mode get no Set call.
        if (current.get<bool>() == manual)
        {
            FANMODED_LOG("set %s is %s mode,now the current state is the "
                         "same\n",
                         zone.c_str(), word);
            continue;
        }
        try
        {
            auto proxy = sdbus::createProxy(bus_, pidService, path);
            proxy->setProperty("Manual")
                .onInterface(modeInterface)
                .toValue(manual);
        }
        catch (const sdbus::Error&)
        {
            FANMODED_LOG("%s set %s mode fail\n", zone.c_str(), word);
            // The first refusal stops the loop: earlier zones stay switched, and later ones are
            // untouched.
            return -1;
        }
        FANMODED_LOG("set %s is %s mode ok\n", zone.c_str(), word);
    }
    return 0;
}

void PidControl::controlPidService()
{
    // -1 only means systemctl could not be started; its exit status is not checked.
    if (runProgram({"systemctl", "restart", "phosphor-pid-control"}) == -1)
    {
        FANMODED_LOG("systemctl  restart  phosphor-pid-control  fail \n");
        return;
    }
    FANMODED_LOG("fan mode set now status is  auto \n");
}

int PidControl::setFanFlagFile(bool manual)
{
    std::string path = tarnel::rootPath(fanFlagFile);
    if (manual)
    {
        replaceFileText(path, "manual");
    }
    else
    {
        std::error_code ec;
        // Removing a missing file is ignored through the error_code.
        std::filesystem::remove(path, ec);
    }
    return 0;
}

int PidControl::getPidBuildState()
{
    std::string path = tarnel::rootPath(pidBuildFile);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
    {
        return 1;
    }
    // A file that exists but holds anything else gives -1, which set_pid_manual treats as a build
    // still running.
    return readFileWord(path) == "ok" ? 0 : -1;
}

} // namespace fanmoded
