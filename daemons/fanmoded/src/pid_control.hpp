// Control of the PID fan-control daemon (unit phosphor-pid-control): its
// zones' `Manual` property, the unit restart and the flag file
// /run/fanFlag it reads.
#pragma once

#include "state.hpp"

#include <sdbus-c++/IConnection.h>

namespace fanmoded
{

enum class PidAction
{
    automatic = 1,
    restartAutomatic = 2,
    manual = 3,
};

class PidControl
{
public:
    PidControl(sdbus::IConnection& bus, const State& state) :
        bus_(bus), state_(state)
    {}

    // 0, or -1 when the zones could not be listed or a zone refused the
    // new mode. Unexpected replies (a non-boolean `Manual`) throw.
    int switchPidMode(PidAction action);

    // 3 running, 2 dead, 0 any other sub-state, 1 when systemd cannot be
    // asked.
    int getPidServiceState();
    // NOLINTNEXTLINE(readability-identifier-naming): the name it is known by
    int set_pid_manual(bool manual);
    void controlPidService();
    int setFanFlagFile(bool manual);
    // 0 when /run/pidbuildRunEnd holds "ok", 1 when it does not exist,
    // -1 otherwise.
    int getPidBuildState();

private:
    // Manual or automatic: through the zones while the unit runs, else by
    // restarting it.
    int switchZones(bool manual);

    sdbus::IConnection& bus_;
    const State& state_;
};

} // namespace fanmoded
