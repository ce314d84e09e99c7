// Loading a JSON configuration file the way the fan programs (fanmoded and
// fantune) do: their messages, at their log priority.
#pragma once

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

// Parses the whole file, whatever its size (comments not allowed). When the
// file cannot be opened or read, is not a regular file (a directory, FIFO
// or device), is not valid JSON or is nested deeper than
// tarnel::jsonDepthLimit, logs why (syslog LOG_LOCAL2|LOG_INFO and
// standard error) and throws ConfigError; nothing blocks on a FIFO or
// reads without end.
nlohmann::json loadJsonFile(const std::string& path);

} // namespace fanconfig
