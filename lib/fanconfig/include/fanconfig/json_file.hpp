// Loading a JSON configuration file the way the fan programs (fanmoded and
// fantune) do: their messages, at their log priority.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace fanconfig
{

// A configuration file that cannot be used.
struct ConfigError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The largest configuration file read (4 MiB).
constexpr std::size_t maxJsonFileSize = std::size_t{4} << 20;

// Parses the whole file (comments not allowed). When the file cannot be
// opened, is not a regular file (a directory, FIFO or device), is larger
// than maxJsonFileSize, is not valid JSON or is nested deeper than
// tarnel::jsonDepthLimit, logs why (syslog
// LOG_LOCAL2|LOG_INFO and standard error) and throws ConfigError; nothing
// blocks on a FIFO or reads without end.
nlohmann::json loadJsonFile(const std::string& path);

} // namespace fanconfig
