// The staged host image held by the BMC updater.
#pragma once

#include <sdbus-c++/IConnection.h>

namespace phosphor::software::updater
{

// Asks the BMC updater to drop /xyz/openbmc_project/software/bios_staged;
// 0, or -1 after logging a failed call.
int deleteStagedImage(sdbus::IConnection& bus);

} // namespace phosphor::software::updater
