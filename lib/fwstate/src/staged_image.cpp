#include "staged_image.hpp"

#include "dbus_property.hpp"

#include <tarnel/logging.hpp>

namespace phosphor::software::updater
{

int deleteStagedImage(sdbus::IConnection& bus)
{
    const DbusObject staged{"xyz.openbmc_project.Software.BMC.Updater",
                            "/xyz/openbmc_project/software/bios_staged"};
    if (auto error = callMethod(bus, staged,
                                "xyz.openbmc_project.Object.Delete", "Delete"))
    {
        lg2::error("Delete bios_staged version failed: {ERROR}", "ERROR",
                   error->text);
        return -1;
    }
    return 0;
}

} // namespace phosphor::software::updater
