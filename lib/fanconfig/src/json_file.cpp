#include "fanconfig/json_file.hpp"

#include "tarnel/syslog_sink.h"

#include <cstdio>
#include <fstream>
#include <syslog.h>

namespace fanconfig
{

namespace
{

// `line` (a fixed text) to stderr and syslog, then throws.
[[noreturn]] void fail(const char* line, const std::string& what)
{
    std::fprintf(stderr, "%s\n", line);
    tarnel_syslog(LOG_LOCAL2 | LOG_INFO, "%s\n", line);
    throw ConfigError(what);
}

} // namespace

nlohmann::json loadJsonFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file.is_open())
    {
        fail("Unable to open json file.", "cannot open " + path);
    }
    auto data = nlohmann::json::parse(file, nullptr, false, false);
    if (data.is_discarded())
    {
        fail("Invalid json - parse failed", path + " is not valid JSON");
    }
    return data;
}

} // namespace fanconfig
