// Settings records of the OEM controllers, filled from a controller's JSON
// configuration by the builders (oemfan/build_json.hpp).
#pragma once

namespace pid_control::ec
{

// An OEM set-point controller.
struct OemInfo
{
    int oemtype = 0;       // "oemtype": only 0 does anything
    double multiple = 1.0; // "multiple": factor applied to the largest input
};

// An OEM fan controller.
struct OemFanInfo
{
    int oemFantype = 0;     // "oemFantype": only 0 does anything
    bool isWeights = false; // "isWeights": weight the zone's maximum
    int outLim_min = 0;     // "outLim_min": lower output limit
    int outLim_max = 0;     // "outLim_max": upper output limit
};

} // namespace pid_control::ec
