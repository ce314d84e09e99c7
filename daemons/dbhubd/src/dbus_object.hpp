// The bus face of the service: xyz.openbmc_project.data_center.db_operate
// on /xyz/openbmc_project/data_center.
#pragma once

#include "db_operate.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>

namespace dbhub
{

inline constexpr const char* busName = "xyz.openbmc_project.data_center";
inline constexpr const char* objectPath = "/xyz/openbmc_project/data_center";
inline constexpr const char* interfaceName =
    "xyz.openbmc_project.data_center.db_operate";

// Registers the eight methods on `bus` and announces the interface. A
// refused argument, a statement that does not prepare or run and a backup
// file that cannot be opened answer org.freedesktop.DBus.Error.InvalidArgs;
// a select answer too large for the bus answers
// org.freedesktop.DBus.Error.LimitsExceeded.
// `answered` is told the size of every select answer.
std::unique_ptr<sdbus::IObject>
    exportDbOperate(sdbus::IConnection& bus, DbOperate& operate,
                    std::function<void(std::size_t)> answered = {});

} // namespace dbhub
