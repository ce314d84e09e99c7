// The values one command line fills; every operation of a run reads them.
#pragma once

#include <cstdint>
#include <string>

namespace fantune
{

constexpr const char* versionText = "0.0.1";

struct RunFlags
{
    bool verbose = false; // -k: trace on stderr, extra log lines
    int64_t zoneId = 1;   // -z
    bool modify = false;  // -m: merge into the existing overlay
    std::string name;     // sensorName / fanName
    std::string parameters;
    double value = 0.0;
};

} // namespace fantune
