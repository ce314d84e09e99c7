#include "dispatch.hpp"

#include "fan_client.hpp"
#include "overlay_session.hpp"
#include "tarnel/log_text.h"

#include <cstdio>

namespace fantune
{

int dispatch(RunFlags& flags, const CommandLine::Named& named)
{
    FanClient fans(flags.verbose);
    OverlaySession overlay(flags);

    if (named.version)
    {
        tarnel_print_text(stdout, "Version is %s\n", versionText);
        return 0;
    }
    if (named.cleanall)
    {
        overlay.cleanAll();
        return 0;
    }
    if (named.showpid)
    {
        flags.modify = true;
    }
    if (named.logon)
    {
        fans.setLogFlag(true);
        return 0;
    }
    if (named.logoff)
    {
        fans.setLogFlag(false);
        return 0;
    }
    if (named.cleanpid)
    {
        // cleanpid never creates the file.
        if (!OverlaySession::overlayExists())
        {
            return 0;
        }
        flags.modify = true;
    }
    if (named.showall && flags.parameters == "debug")
    {
        flags.modify = true;
    }
    if (named.getfan)
    {
        fans.showFanInfo(flags.name);
        return 0;
    }
    if (named.setfan)
    {
        if (flags.name == "manual" || flags.name == "auto")
        {
            fans.requestFanMode(flags.name, flags.parameters);
        }
        else if (!flags.parameters.empty())
        {
            fans.setFanRates(flags.name, flags.parameters);
        }
        return 0;
    }

    overlay.loadOverlay();
    if (named.showall)
    {
        overlay.showAll(flags.parameters);
        return 0;
    }
    if (named.showpid)
    {
        overlay.showPid(flags.zoneId, flags.name);
        return 0;
    }
    if (named.pid)
    {
        overlay.setPid(flags.zoneId, flags.name, flags.parameters, flags.value);
        return 0;
    }
    if (named.cleanpid)
    {
        overlay.cleanPid(flags.zoneId, flags.name);
        return 0;
    }
    overlay.restoreOverlayState();
    ZoneSwitch switched = ZoneSwitch::done;
    if (named.alloff)
    {
        switched = overlay.setZoneEnable(flags.zoneId, "enable", 0.0);
    }
    else if (named.allon)
    {
        switched = overlay.setZoneEnable(flags.zoneId, "enable", 1.0);
    }
    // A -z zone the configuration lacks is a refused value of the command
    // line, known once the configuration is read.
    return switched == ZoneSwitch::unknownZone
               ? static_cast<int>(CLI::ExitCodes::ValidationError)
               : 0;
}

} // namespace fantune
