// fanmoded: the fan mode manager. Restores and applies the fan mode at
// start, then serves the fan mode object and one object per fan under
// xyz.openbmc_project.tarnel.fanMode.
#include "config.hpp"
#include "fan_controller.hpp"
#include "fan_mode_object.hpp"
#include "json_file.hpp"
#include "log.hpp"
#include "mode_applier.hpp"
#include "pid_control.hpp"
#include "state.hpp"
#include "tarnel/dbus/asio_connection.hpp"
#include "tarnel/dbus/bus.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"

#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>

namespace
{

using namespace fanmoded;

constexpr const char* busName = "xyz.openbmc_project.tarnel.fanMode";

// Reads the configuration when it exists; false after a configuration
// error (already reported).
bool loadConfiguration(State& state)
{
    // An explicit -c path is used as given; only the default path is put under the test root.
    std::string path = state.configPath.empty()
                           ? tarnel::rootPath(defaultConfigPath)
                           : state.configPath;
    std::error_code ec;
    // A dangling symbolic link counts as missing.
    if (!std::filesystem::exists(path, ec))
    {
        tarnel_print_text(stderr, "json file: %s no exist!!\n", path.c_str());
        FANMODED_LOG("Failed json: %s no exist!!\n", path.c_str());
        // A missing file is not an error: the daemon goes on with the fan table and Settings that
        // State starts with.
        return true;
    }
    try
    {
        auto config = loadJsonFile(path);
        state.fanTable = buildFanByJson(config, state.testLog);
        loadFanModeSettings(config, state.settings);
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stderr, "Failed json: %s\n", e.what());
        FANMODED_LOG("Failed json: \n");
        // Any exception from loading or building the configuration ends the start with exit status
        // 1.
        return false;
    }
    return true;
}

// Whether the mode of the previous run is restored; creates the flag file
// on the first start.
bool decideKeepMode(const State& state)
{
    // On the first start, the flag file is created from the fanModeHistory setting, so later
    // starts take the choice from the file rather than the configuration.
    std::string flag = readPermanentFlag();
    if (flag == "noset")
    {
        writePermanentFlag(state.settings.fanModeHistory ? "permanent"
                                                         : "onlyone");
        return state.settings.fanModeHistory;
    }
    // Any other word means the mode is not restored, including an empty one from an unreadable
    // file.
    return flag == "permanent";
}

void restoreMode(State& state)
{
    std::string history = readModeHistory(state.settings);
    // A history without a mode keyword is ignored, and currentFanMode keeps its default.
    if (!history.empty() && hasModeKeyword(history))
    {
        state.currentFanMode = history;
    }
    tarnel_print_text(stderr, "restore history fan mode is : %s\n",
                      state.currentFanMode.c_str());
    FANMODED_LOG("restore history fan mode is : %s\n",
                 state.currentFanMode.c_str());
}

int run(int argc, char** argv)
{
    State state;
    boost::asio::io_context io;
    std::unique_ptr<sdbus::IConnection> bus;
    // The bus is connected before the command line is parsed, so a connection failure ends the run
    // before any option is looked at.
    try
    {
        bus = tarnel::dbus::systemBus();
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stderr,
                          "fanmoded: cannot connect to the system bus: %s\n",
                          e.what());
        FANMODED_LOG("fanmoded: cannot connect to the system bus: %s\n",
                     e.what());
        return 1;
    }

    CLI::App app("tarnel Fan Control");
    app.add_flag("-k,--tarnelLog", state.testLog,
                 "Enable or disable tarnel test loging");
    app.add_option("-c,--conf", state.configPath,
                   "Optional parameter to specify configuration at run-time")
        ->check(CLI::ExistingFile);
    // CLI11_PARSE returns from run with CLI11's exit code on --help or on a parse error.
    CLI11_PARSE(app, argc, argv);

    FANMODED_LOG("start fan mode ctrl,version is %s\n", version);
    if (state.testLog)
    {
        tarnel_print_text(stderr, "test Logging enabled------ \n");
        FANMODED_LOG("test Logging enabled------ \n");
    }
    if (!loadConfiguration(state))
    {
        return 1;
    }

    // This decision needs the configuration already loaded, because both the flag default and the
    // history file name come from Settings.
    bool keep = decideKeepMode(state);
    if (keep)
    {
        restoreMode(state);
    }

    PidControl pid(*bus, state);
    ModeApplier applier(state, pid);
    // naBaseRate holds the default manual percentage only around this start-up apply. It is -1 for
    // every later apply made through fanMode writes.
    state.naBaseRate = state.settings.manualModeDefPercentage;
    try
    {
        applier.applyFanMode(state.currentFanMode);
    }
    catch (const std::exception& e)
    {
        // A failed start-up apply is only logged, and the daemon still goes on to serve.
        FANMODED_LOG("apply fan mode %s fail: %s\n",
                     state.currentFanMode.c_str(), e.what());
    }
    state.naBaseRate = -1;

    // The bus name is requested only after the start-up mode has been applied.
    if (!tarnel::dbus::requestName(*bus, busName))
    {
        FANMODED_LOG("fanmoded: cannot own %s\n", busName);
        return 1;
    }
    tarnel::dbus::AsioConnection attached(io, *bus);

    // The object manager at "/" carries the InterfacesAdded signals that publish and the fan
    // objects emit.
    auto root = sdbus::createObject(*bus, "/");
    root->addObjectManager();
    FanModeObject fanMode(*bus, state, applier, keep);
    fanMode.publish();

    // scale is declared before fanObjects, so it outlives each fanController, which keeps a
    // reference to it.
    RateScale scale(state.settings);
    std::map<std::string, std::unique_ptr<fanController>> fanObjects;
    for (const auto& [name, fan] : state.fanTable)
    {
        fanObjects.emplace(
            name, std::make_unique<fanController>(name, *bus, fan, scale));
    }

    // The exit status is 1 when the loop ends because the bus was lost, and 0 otherwise.
    return tarnel::dbus::run(io) == tarnel::dbus::LoopEnd::busLost ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Exceptions escaping run, for example from object creation, are reported on stderr and syslog
    // and give exit status 1.
    try
    {
        return run(argc, argv);
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stderr, "fanmoded: %s\n", e.what());
        FANMODED_LOG("fanmoded: %s\n", e.what());
        return 1;
    }
}
