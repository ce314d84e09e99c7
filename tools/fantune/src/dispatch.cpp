/*
 * Turns one parsed command line into a single action. The checks run in a fixed order and each
 * matching action returns, so when several subcommands were named, the earliest check wins.
 * Fan-manager work (version, logon, logoff, getfan, setfan) and cleanall run before the overlay is
 * loaded. The showpid, cleanpid and showall debug checks set flags.modify before loadOverlay.
 * alloff and allon act only after restoreOverlayState.
 */
#include "dispatch.hpp"

#include "fan_client.hpp"
#include "overlay_session.hpp"
#include "tarnel/log_text.h"

#include <cstdio>

namespace fantune
{

void dispatch(RunFlags& flags, const CommandLine::Named& named)
{
    FanClient fans(flags.verbose);
    OverlaySession overlay(flags);

    if (named.version)
    {
        tarnel_print_text(stdout, "Version is %s\n", versionText);
        return;
    }
    if (named.cleanall)
    {
        overlay.cleanAll();
        return;
    }
    if (named.showpid)
    {
        // showpid acts as though -m had been given.
        flags.modify = true;
    }
    if (named.logon)
    {
        fans.setLogFlag(true);
        return;
    }
    if (named.logoff)
    {
        fans.setLogFlag(false);
        return;
    }
    if (named.cleanpid)
    {
        // cleanpid never creates the file.
        if (!OverlaySession::overlayExists())
        {
            return;
        }
        // Acts as though -m had been given, like showpid.
        flags.modify = true;
    }
    if (named.showall && flags.parameters == "debug")
    {
        // Only "debug" gets modify; showall with sensor or config leaves the flag as typed.
        flags.modify = true;
    }
    if (named.getfan)
    {
        fans.showFanInfo(flags.name);
        return;
    }
    if (named.setfan)
    {
        // The two mode words go to fanMode. Any other name is a fan or "all", and it needs a rate
        // to do anything.
        if (flags.name == "manual" || flags.name == "auto")
        {
            fans.requestFanMode(flags.name, flags.parameters);
        }
        else if (!flags.parameters.empty())
        {
            fans.setFanRates(flags.name, flags.parameters);
        }
        return;
    }

    // Reached by showall, showpid, pid, cleanpid, alloff, allon, and by a run with no subcommand.
    overlay.loadOverlay();
    if (named.showall)
    {
        overlay.showAll(flags.parameters);
        return;
    }
    if (named.showpid)
    {
        overlay.showPid(flags.zoneId, flags.name);
        return;
    }
    if (named.pid)
    {
        overlay.setPid(flags.zoneId, flags.name, flags.parameters, flags.value);
        return;
    }
    if (named.cleanpid)
    {
        overlay.cleanPid(flags.zoneId, flags.name);
        return;
    }
    // With no subcommand, the run ends after this restore without further changes.
    overlay.restoreOverlayState();
    if (named.alloff)
    {
        overlay.setZoneEnable(flags.zoneId, "enable", 0.0);
    }
    else if (named.allon)
    {
        overlay.setZoneEnable(flags.zoneId, "enable", 1.0);
    }
}

} // namespace fantune
