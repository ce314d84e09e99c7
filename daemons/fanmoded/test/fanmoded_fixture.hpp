// fanmoded as a process on a private bus, with its PWM files, flag files
// and configuration under a temporary root, the PID daemon's zones and the
// systemd unit served by platform-standin, and the systemctl stand-in
// first on PATH.
#pragma once

#include "fan_client.hpp"
#include "platform/standin.hpp"
#include "tarnel/sdbus_handles.hpp"
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fantest
{

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* zonePrefix = "/xyz/openbmc_project/settings/fanctrl/";
constexpr const char* unitPath =
    "/org/freedesktop/systemd1/unit/phosphor_2dpid_2dcontrol_2eservice";
constexpr const char* hwmonDir = "/sys/devices/platform/pwm-fan/hwmon/";

class FanmodedTest : public testbench::BusTest
{
protected:
    void SetUp() override
    {
        testbench::makeDirs(root.at("/run"));
        testbench::makeDirs(root.at("/var/lib"));
        testbench::makeDirs(root.at("/etc"));
        testbench::writeFile(root.at("/run/pidbuildRunEnd"), "ok");
        startPlatform();
    }

    // The PID daemon with `zones` zones (Manual false) and the unit running.
    void startPlatform(int zones = 2)
    {
        json pid = {{"service", "xyz.openbmc_project.State.FanCtrl"},
                    {"objectManager", "/xyz/openbmc_project/settings/fanctrl"},
                    {"objects", json::object()}};
        for (int i = 0; i < zones; ++i)
        {
            pid["objects"][zonePrefix + ("zone" + std::to_string(i))] = {
                {"xyz.openbmc_project.Control.Mode",
                 {{"properties", {{"Manual", false}}}}}};
        }
        startPlatform(pid);
    }

    void startPlatform(const json& pidDescription)
    {
        standin.reset();
        standin = std::make_unique<platform::Standin>(platform::Descriptions{
            .files = {platform::serviceFile("systemd-units")},
            .inlined = {pidDescription}});
    }

    // PWM files under the root, each holding "0"; the configuration lists
    // them through the "**" wildcard.
    json fansConfig(const std::vector<std::string>& names)
    {
        json fans = json::array();
        int i = 1;
        for (const auto& name : names)
        {
            std::string file = "pwm" + std::to_string(i++);
            testbench::writeFile(root.at(hwmonDir) + "hwmon3/" + file, "0");
            fans.push_back({{"name", name},
                            {"path", std::string(hwmonDir) + "**/" + file}});
            pwmFiles[name] = root.at(hwmonDir) + "hwmon3/" + file;
        }
        return {{"fans", fans}};
    }

    void writeConfig(const json& config)
    {
        testbench::writeFile(root.at("/usr/share/swampd/manu_config.json"),
                             config.dump(2));
    }

    std::map<std::string, std::string> env() const
    {
        const char* path = std::getenv("PATH");
        return {{"PATH", testbench::sourceDir() + "/sim/platform/bin:" +
                             (path ? path : "/usr/bin:/bin")},
                {"TARNEL_LOG_CAPTURE", logFile()}};
    }

    // A fanmoded (not started) with env().
    std::unique_ptr<testbench::Daemon> makeDaemon() const
    {
        return std::make_unique<testbench::Daemon>(
            testbench::built("daemons/fanmoded/fanmoded"), service, env());
    }

    // Starts the daemon and waits for its name; fails with the start's
    // reason (the case stops there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult
        start(const std::vector<std::string>& args = {})
    {
        daemon = makeDaemon();
        return daemon->start(args);
    }

    // Stops the daemon and waits for its name to go.
    void stop()
    {
        daemon->stop();
    }

    FanClient& client()
    {
        if (!client_)
        {
            client_ = std::make_unique<FanClient>();
        }
        return *client_;
    }

    std::string pwm(const std::string& fan) const
    {
        return testbench::readFile(pwmFiles.at(fan));
    }
    void setPwm(const std::string& fan, const std::string& value)
    {
        testbench::writeFile(pwmFiles.at(fan), value);
    }
    void setAllPwm(const std::string& value)
    {
        for (const auto& [name, file] : pwmFiles)
        {
            testbench::writeFile(file, value);
        }
    }
    std::map<std::string, std::string> allPwm() const
    {
        std::map<std::string, std::string> out;
        for (const auto& [name, file] : pwmFiles)
        {
            out[name] = testbench::readFile(file);
        }
        return out;
    }

    std::string logFile() const
    {
        return logDir_.path() + "/syslog";
    }
    // Every line logged so far, priority prefix removed (all lines must
    // carry LOG_LOCAL2|LOG_INFO).
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(testbench::readFile(logFile()));
        for (std::string line; std::getline(in, line);)
        {
            const std::string prefix = "150 ";
            EXPECT_THAT(line, ::testing::StartsWith(prefix));
            lines.push_back(line.substr(prefix.size()));
        }
        return lines;
    }
    // Whether `line` was logged as a whole line. The result carries the
    // log, so that EXPECT_TRUE(logged(...)) or EXPECT_FALSE(...) shows it
    // when it fails.
    [[nodiscard]] testing::AssertionResult logged(const std::string& line) const
    {
        const int n = countLogged(line);
        auto result =
            n > 0 ? testing::AssertionSuccess() : testing::AssertionFailure();
        return result << "the line \"" << line << "\" was logged " << n
                      << " time(s); the log:\n"
                      << testbench::readFile(logFile());
    }
    int countLogged(const std::string& line) const
    {
        int n = 0;
        for (const auto& l : logLines())
        {
            n += l == line ? 1 : 0;
        }
        return n;
    }
    void clearLog()
    {
        std::filesystem::remove(logFile());
    }

    // The zones' Manual values as the stand-in holds them.
    std::vector<bool> zonesManual(int zones = 2)
    {
        std::vector<bool> out;
        for (int i = 0; i < zones; ++i)
        {
            out.push_back(zoneManual(i));
        }
        return out;
    }
    bool zoneManual(int zone)
    {
        testbench::BusClient client;
        int value = 0;
        tarnel::sd::Error error;
        std::string path = zonePrefix + ("zone" + std::to_string(zone));
        sd_bus_get_property_trivial(
            client.get(), "xyz.openbmc_project.State.FanCtrl", path.c_str(),
            "xyz.openbmc_project.Control.Mode", "Manual", &error, 'b', &value);
        return value != 0;
    }
    std::vector<platform::Call> zoneSets()
    {
        return standin->calls("org.freedesktop.DBus.Properties", "Set");
    }

    void setUnitState(const std::string& subState)
    {
        standin->setProperty("org.freedesktop.systemd1", unitPath,
                             "org.freedesktop.systemd1.Unit", "SubState",
                             subState);
    }

    // systemctl calls recorded by the stand-in, arguments joined by blanks.
    std::vector<std::string> systemctlCalls() const
    {
        std::vector<std::string> out;
        std::istringstream in(
            testbench::readFile(root.at("/run/systemctl-calls.jsonl")));
        for (std::string line; std::getline(in, line);)
        {
            std::string joined;
            json call = json::parse(line);
            for (const auto& a : call.at("args"))
            {
                joined += (joined.empty() ? "" : " ") + a.get<std::string>();
            }
            out.push_back(joined);
        }
        return out;
    }

    bool exists(const std::string& fixedPath) const
    {
        return std::filesystem::exists(root.at(fixedPath));
    }
    std::string file(const std::string& fixedPath) const
    {
        return testbench::readFile(root.at(fixedPath));
    }

    std::unique_ptr<platform::Standin> standin;
    std::unique_ptr<testbench::Daemon> daemon;
    std::map<std::string, std::string> pwmFiles;

private:
    testbench::TempDir logDir_{"fanmoded-log"};
    std::unique_ptr<FanClient> client_;
};

} // namespace fantest
