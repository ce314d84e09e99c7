/*
 * Picks a handler from the mode string's first eight characters: one rate for all fans, automatic,
 * or a rate per fan. Each handler switches the PID daemon through PidControl, and the manual ones
 * write PWM values that RateScale converts from rates. The per-fan handler also stores each fan's
 * rate in the shared fan table. On success, record writes the history file and then sets
 * state_.currentFanMode. applyFanMode always runs the extension script afterwards, even when
 * setFanMode throws.
 */
#include "mode_applier.hpp"

#include "files.hpp"
#include "log.hpp"
#include "per_fan_plan.hpp"
#include "spawn.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"

#include <cstdio>
#include <filesystem>

namespace fanmoded
{

namespace
{

constexpr const char* extendScript = "/usr/bin/fanModeExtendCtrl.sh";
constexpr const char* restartSuffix = "_restart";

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) ==
               0;
}

} // namespace

std::string ModeApplier::historyPath() const
{
    return tarnel::rootPath(state_.settings.fileModeFile);
}

int ModeApplier::applyFanMode(const std::string& mode)
{
    int result = -1;
    try
    {
        result = setFanMode(mode);
    }
    catch (...)
    {
        // The script runs before the exception moves on, so it handles a failed mode just as it
        // handles a finished one.
        runFanModeExtendScript(mode);
        throw;
    }
    runFanModeExtendScript(mode);
    return result;
}

int ModeApplier::setFanMode(std::string mode)
{
    // Keyword: the first eight characters; the ninth (a colon) is skipped.
    std::string keyword = mode.substr(0, 8);
    // For "manuAlls:50" the argument is "50". "manuAlls:" and "manuAlls" both give an empty
    // argument, which the rate parser refuses.
    std::string argument = mode.size() > 9 ? mode.substr(9) : std::string();
    // This is the text written to the history file; applyPerFan replaces it with its per-fan
    // listing.
    std::string text = mode;
    FANMODED_TEST_LOG(state_.testLog, "set fan mode :%s  value is: %s\n",
                      keyword.c_str(), argument.c_str());

    // An unknown keyword leaves the result at 0, so the mode is recorded as given; for example "x"
    // becomes both the history text and currentFanMode.
    int result = 0;
    if (keyword == "manuAlls")
    {
        result = applyAllFans(argument);
    }
    else if (keyword == "autoMode")
    {
        // applyAutomatic records the mode itself, so it returns here, before the shared record
        // below.
        return applyAutomatic(mode, argument);
    }
    else if (keyword == "manuOnly")
    {
        result = applyPerFan(argument, text);
    }
    if (result < 0)
    {
        return -1;
    }
    record(mode, text);
    return 0;
}

int ModeApplier::applyAllFans(const std::string& argument)
{
    // A refused rate text stops here, before the PID daemon is touched.
    int pwm = scale_.rateTextToPwm(argument);
    if (pwm < 0)
    {
        return -1;
    }
    // The PWM files are written only after the daemon accepts manual mode. On failure, neither
    // they nor the history file change.
    if (pid_.switchPidMode(PidAction::manual) < 0)
    {
        return -1;
    }
    for (const auto& [name, fan] : state_.fanTable)
    {
        FANMODED_LOG("%s  manual set pwm : rate %s\n", name.c_str(),
                     argument.c_str());
        FANMODED_LOG("%s  write pwm : %d\n", name.c_str(), pwm);
        FANMODED_TEST_LOG(state_.testLog, "%s path is %s\n", name.c_str(),
                          fan.path.c_str());
        // Every configured fan gets the same value. For example, rate 50 gives 127, or 128 when
        // full speed is a low PWM.
        writePwmFile(fan.path, pwm);
    }
    return 0;
}

int ModeApplier::applyAutomatic(const std::string& mode,
                                const std::string& argument)
{
    const std::string& current = state_.currentFanMode;
    // Only a move from one "autoMode" string to a different one whose argument has at least 9
    // characters and ends in "_restart" takes this path. An example is "autoMode:stand" to
    // "autoMode:x_restart". History and currentFanMode are updated before the unit is restarted.
    if (current.compare(0, 8, "autoMode") == 0 && mode != current &&
        argument.size() >= 9 && endsWith(argument, restartSuffix))
    {
        replaceFileText(historyPath(), mode);
        state_.currentFanMode = mode;
        return pid_.switchPidMode(PidAction::restartAutomatic);
    }
    if (pid_.switchPidMode(PidAction::automatic) < 0)
    {
        return -1;
    }
    record(mode, mode);
    return 0;
}

int ModeApplier::applyPerFan(const std::string& argument, std::string& text)
{
    const auto plan = parsePerFanArgument(argument, state_.testLog);
    if (!plan)
    {
        return -1;
    }
    for (auto& [name, fan] : state_.fanTable)
    {
        // The base rate goes to every fan first. "NA" gives naBaseRate instead, which by default
        // is -1 and leaves the fan's PWM alone.
        fan.rate = plan->baseRate ? scale_.clampRate(*plan->baseRate)
                                  : state_.naBaseRate;
    }
    for (const auto& [name, rate] : plan->fanRates)
    {
        auto fan = state_.fanTable.find(name);
        // Items naming unconfigured fans are skipped. A later item for the same fan overwrites an
        // earlier one.
        if (fan != state_.fanTable.end())
        {
            fan->second.rate = scale_.clampRate(rate);
        }
    }

    // The rates are already stored in the fan table, so they stay changed even when this switch
    // fails.
    if (pid_.switchPidMode(PidAction::manual) < 0)
    {
        return -1;
    }

    // For example, base "40" with item fan1:80 and minimum 20 records
    // "manuOnly:40%fan1:80#fan2:40#".
    std::string recorded = "manuOnly:" + plan->base + "%";
    for (const auto& [name, fan] : state_.fanTable)
    {
        int rate = fan.rate;
        if (rate >= 0)
        {
            int pwm = scale_.rateToPwm(rate);
            FANMODED_LOG("%s  manual set pwm : rate %d\n", name.c_str(), rate);
            FANMODED_LOG("%s  write pwm : %d\n", name.c_str(), pwm);
            FANMODED_TEST_LOG(state_.testLog, "%s path is %s\n", name.c_str(),
                              fan.path.c_str());
            writePwmFile(fan.path, pwm);
        }
        else
        {
            // A fan left alone is recorded with the rate read back from its PWM file. For example,
            // 128 gives (12800+254)/255 = 51.
            rate = scale_.pwmToRate(readFileNumber(fan.path));
        }
        recorded += name + ":" + std::to_string(rate) + "#";
    }
    text = recorded;
    return 0;
}

// The file is written before the mode in force changes.
void ModeApplier::record(const std::string& mode, const std::string& text)
{
    replaceFileText(historyPath(), text);
    state_.currentFanMode = mode;
}

void ModeApplier::runFanModeExtendScript(const std::string& mode)
{
    std::string script = tarnel::rootPath(extendScript);
    std::error_code ec;
    // A missing script is silently skipped. The error_code form keeps exists from throwing.
    if (!std::filesystem::exists(script, ec))
    {
        return;
    }
    FANMODED_TEST_LOG(state_.testLog, "fan Mode Extend handle %s\n",
                      mode.c_str());
    // The mode is one argument of its own: no shell sees it.
    if (runProgram({script, mode}) == -1)
    {
        // This string is only for the message. A script that starts but exits non-zero is not
        // reported.
        std::string command = std::string(extendScript) + " " + mode;
        tarnel_print_text(stderr, "cmd fail  is %s\n", command.c_str());
        FANMODED_LOG("cmd fail  is %s\n", command.c_str());
    }
}

} // namespace fanmoded
