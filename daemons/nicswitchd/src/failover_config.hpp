// The stored failover setting and its file,
// /etc/systemd/network/failoverConf.json:
//
//   {
//       "enable": true,
//       "preferrChannel": -1
//   }
//
// (four-space indent, no newline after the closing brace, mode 0640).
#pragma once

#include <cstdint>
#include <string>

namespace nicswitchd
{

inline constexpr const char* configPath =
    "/etc/systemd/network/failoverConf.json";

struct FailoverSetting
{
    bool enable = true;
    int32_t channel = -1;

    bool operator==(const FailoverSetting&) const = default;
};

// The file's text for `setting`.
std::string configText(const FailoverSetting& setting);

// Replaces the file at `path` with `setting`: written to a temporary file
// beside it (created with mode 0640), synced and renamed over it, so the
// file holds either the old or the new setting, never a part. False with
// the reason in `why` when it cannot be written (the old file stays).
bool saveFailoverConfig(const std::string& path, const FailoverSetting& setting,
                        std::string& why);

enum class LoadResult
{
    Loaded,       // the setting comes from the file
    Created,      // the file was missing and now holds the defaults
    CreateFailed, // the file was missing and could not be created
    Refused,      // the file cannot be read or holds no valid setting:
                  // the defaults stand, the file is left as it is
};

// Reads the setting from `path`. A file that is missing is created with
// the defaults; one that is not a regular file (a directory, a FIFO, a
// device) or larger than 64 KiB is refused. Absent members take their defaults
// ("enable" true, "preferrChannel" -1), other members are ignored; a
// "preferrChannel" that is a floating number is truncated toward zero, a
// boolean counts as 0 or 1. A file that is not a JSON object, an "enable"
// that is not a boolean or a "preferrChannel" that is not a number within
// the 32-bit range refuses the whole file. `setting` changes only on
// Loaded; `why` tells what went wrong for the other results.
LoadResult loadFailoverConfig(const std::string& path, FailoverSetting& setting,
                              std::string& why);

} // namespace nicswitchd
