/*
 * Asks the BMC updater over D-Bus to delete the staged host image object; a failed call is logged
 * and is not reported to the caller.
 */
#include "staged_image.hpp"

#include "tarnel/dbus/client.hpp"

#include <tarnel/logging.hpp>

namespace phosphor::software::updater
{

void deleteStagedImage(sdbus::IConnection& bus)
{
    if (auto error = tarnel::dbus::tryCall(
            bus, "xyz.openbmc_project.Software.BMC.Updater",
            "/xyz/openbmc_project/software/bios_staged",
            "xyz.openbmc_project.Object.Delete", "Delete"))
    {
        lg2::error("Delete bios_staged version failed: {ERROR}", "ERROR",
                   error->what());
    }
}

} // namespace phosphor::software::updater
