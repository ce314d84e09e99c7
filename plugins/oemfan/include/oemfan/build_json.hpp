// Filling the settings records from a controller's JSON configuration. The
// JSON library's exceptions (a missing key, a wrong type, not an object)
// pass to the caller; an integer setting that an int cannot hold (1e10,
// 2147483648) throws ControllerBuildException ("oem fan controller
// \"outLim_max\" out of range: 2147483648"). The record may then be
// partly filled.
#pragma once

#include "oemfan/export.hpp"
#include "oemfan/oem_info.hpp"

#include <nlohmann/json.hpp>

namespace pid_control::oemconf
{

// "oemtype", then "multiple" when oemtype is 0. A null `info` is ignored.
OEMFAN_API void buildOemPidFromJson(const nlohmann::json& config,
                                    ec::OemInfo* info);

// "oemFantype", then, when it is 0, "outLim_min", "outLim_max" and the
// optional boolean "isWeights" (false when absent). A null `info` is
// ignored.
OEMFAN_API void buildOemFanPidFromJson(const nlohmann::json& config,
                                       ec::OemFanInfo* info);

} // namespace pid_control::oemconf
