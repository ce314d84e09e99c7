// The PID debug overlay as a JSON document, and the PID configuration as
// the overlay commands read it. Pure functions: the files are read and
// written by overlay_session.
//
// Overlay: {"zones": [{"id": 1, "mask": 0, "pids": [{"enable": true,
// "modify": {"proportionalCoeff": 0.5}, "name": "fan1"}]}]}, or null.
// A zone matches when its "id" is an integer equal to the zone id, a pid
// when its "name" is the given string; a zone or pid without that member
// (or not an object) matches nothing and is carried over unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace fantune
{

using nlohmann::json;

struct PidEntry
{
    bool enable = false;
    std::map<std::string, double> modify;
};

using ZonePids = std::map<int64_t, std::map<std::string, PidEntry>>;
using ZoneMasks = std::map<int64_t, int32_t>;

// A number of a document as the integer type T (int64_t or int32_t), read
// as get<T>() would (a fraction cut off). Throws json::exception when it
// is not a number or T cannot hold it (an id of 1e300, a mask of
// 2147483648), so a read-back never makes up a value.
template <class T>
T integerOf(const json& value);
extern template int64_t integerOf<int64_t>(const json& value);
extern template int32_t integerOf<int32_t>(const json& value);

// The file form: indent 4, keys in order, no newline at the end.
std::string fileForm(const json& document);

bool zoneMatches(const json& zone, int64_t zoneId);
bool pidMatches(const json& pid, const std::string& name);

// P/I/D/E/S (either case) as their keys; any other text as it is.
std::string paramKeyFromLetter(const std::string& text);

// The overlay with one key of one pid set: the zone gets mask 0 and keeps
// only id, mask and pids; "enable" sets the pid's enable flag, any other
// key enables the pid and sets modify[key]. A missing zone or pid is added.
json setOverlayParam(const json& overlay, int64_t zoneId,
                     const std::string& name, const std::string& key,
                     double value);

// The overlay without the named pid in the zone (which gets mask 0 and no
// "pids" once empty); null when the overlay has no zones.
json cleanOverlayPid(const json& overlay, int64_t zoneId,
                     const std::string& name);

// The overlay's first zone read back. Throws json::exception for a member
// of the wrong type, a zone without id or mask, a pid without name or
// enable.
void parseOverlay(const json& overlay, ZonePids& zonePids,
                  ZoneMasks& zoneMasks);
std::vector<int64_t> overlayZoneIds(const json& overlay);
PidEntry readPidEntry(const json& pid);

// Sets the enable flag of one pid (key "enable"), adding the zone (mask 0)
// or the pid when missing.
void recordModification(ZonePids& zonePids, ZoneMasks& zoneMasks,
                        int64_t zoneId, const std::string& name,
                        const std::string& key, double value);

// The overlay of the zones of `zoneMasks`, ids and names ascending; null
// when empty.
json buildOverlayFromMaps(ZonePids zonePids, ZoneMasks zoneMasks);

// The "pids" of the configuration's first zone with the id; nullptr when
// no zone has it. Throws json::exception when the configuration lacks
// "zones" or that zone "pids".
const json* configZonePidList(const json& config, int64_t zoneId);

// The names of the zone's incrementPid and stepwise pids, in order. Throws
// json::exception when the configuration lacks "zones", or a pid of the
// zone its "type" or "name".
std::vector<std::string> configZonePids(const json& config, int64_t zoneId);

} // namespace fantune
