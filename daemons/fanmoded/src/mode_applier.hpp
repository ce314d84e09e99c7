// Fan mode strings: "autoMode:<tag>", "manuAlls:<rate>" and
// "manuOnly:<base>%<fan>:<rate>#...": parsed, applied to the PID daemon
// and the PWM files, recorded in the mode-history file, and handed to the
// extension script.
#pragma once

#include "pid_control.hpp"
#include "rates.hpp"
#include "state.hpp"

#include <string>

namespace fanmoded
{

class ModeApplier
{
public:
    ModeApplier(State& state, PidControl& pid) :
        state_(state), pid_(pid), scale_(state.settings)
    {}

    // setFanMode, then the extension script whatever the result; returns
    // setFanMode's result (0, or -1 when the mode was refused or the PID
    // daemon could not be switched). Unexpected replies of the PID daemon
    // throw.
    int applyFanMode(const std::string& mode);

    int setFanMode(std::string mode);

    // Runs /usr/bin/fanModeExtendCtrl.sh with the mode as its one
    // argument (no shell) and waits for it, when the script exists.
    void runFanModeExtendScript(const std::string& mode);

    // The mode-history file (fileModeFile under the root).
    std::string historyPath() const;

private:
    int applyAllFans(const std::string& argument);
    int applyAutomatic(const std::string& mode, const std::string& argument);
    // Parses the argument (parsePerFanArgument), then sets the fans' rates,
    // switches the PID daemon and writes the PWM files; `record` gets the
    // text that lists every fan with its rate.
    int applyPerFan(const std::string& argument, std::string& record);
    void record(const std::string& mode, const std::string& text);

    State& state_;
    PidControl& pid_;
    RateScale scale_;
};

} // namespace fanmoded
