#include "fanconfig/json_file.hpp"

#include "tarnel/json_parse.hpp"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"
#include "tarnel/syslog_sink.h"

#include <cstdio>
#include <syslog.h>
#include <utility>

namespace fanconfig
{

namespace
{

// `line` (a fixed text) to stderr and syslog, then `detail` (when given:
// outside text, escaped) the same way, then throws.
[[noreturn]] void fail(const char* line, const std::string& what,
                       const std::string& detail = {})
{
    std::fprintf(stderr, "%s\n", line);
    tarnel_syslog(LOG_LOCAL2 | LOG_INFO, "%s\n", line);
    if (!detail.empty())
    {
        tarnel_print_text(stderr, "%s\n", detail.c_str());
        tarnel_syslog(LOG_LOCAL2 | LOG_INFO, "%s\n", detail.c_str());
    }
    throw ConfigError(what);
}

} // namespace

nlohmann::json loadJsonFile(const std::string& path)
{
    auto file = tarnel::readRegularFile(path);
    if (file.status == tarnel::FileText::Status::cannotOpen)
    {
        fail("Unable to open json file.", "cannot open " + path);
    }
    if (!file.ok())
    {
        // A directory, FIFO or device, or a failed read.
        const std::string why = path + ": " + file.reason;
        fail("Unable to open json file.", why, why);
    }
    auto parsed = tarnel::parseJson(file.text);
    if (parsed.tooDeep())
    {
        const std::string why = path + ": " + parsed.error;
        fail("Invalid json - parse failed", why, why);
    }
    if (!parsed.ok())
    {
        fail("Invalid json - parse failed", path + " is not valid JSON");
    }
    return std::move(parsed.document);
}

} // namespace fanconfig
