// The staged host image held by the BMC updater.
#pragma once

#include <sdbus-c++/IConnection.h>

namespace phosphor::software::updater
{

// Asks the BMC updater to drop /xyz/openbmc_project/software/bios_staged;
// a failed call is logged.
void deleteStagedImage(sdbus::IConnection& bus);

} // namespace phosphor::software::updater
