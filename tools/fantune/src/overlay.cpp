/*
 * Transforms the PID debug overlay, a JSON document shaped as zones[{id, mask, pids[{name, enable,
 * modify{key: number}}]}]. setOverlayParam and cleanOverlayPid walk the old document leniently and
 * build a fresh one, copying unmatched zones as they are. parseOverlay reads the first zone
 * strictly into ZonePids and ZoneMasks maps; recordModification edits those maps and
 * buildOverlayFromMaps writes them back out. configZonePids reads the fan-control config rather
 * than the overlay. The strict readers throw nlohmann exceptions when a field is missing or of
 * another type.
 */
#include "overlay.hpp"

#include "tarnel/json_integer.hpp"

namespace fantune
{

namespace
{

// Sets one key of a pid object (see setOverlayParam).
void editPid(json& pid, const std::string& key, double value)
{
    if (key == "enable")
    {
        // The "enable" key changes only the flag: 0.0 gives false and 0.5 gives true, and modify
        // is left as it is.
        pid["enable"] = value > 0.0;
        return;
    }
    // Any other key switches the pid on and stores the value under modify. For example,
    // ("setpoint", 40) gives enable true and modify.setpoint 40. A modify field that is not an
    // object is replaced.
    pid["enable"] = true;
    if (!pid.contains("modify") || !pid["modify"].is_object())
    {
        pid["modify"] = json::object();
    }
    pid["modify"][key] = value;
}

json newPid(const std::string& name, const std::string& key, double value)
{
    json pid = {{"name", name}};
    editPid(pid, key, value);
    return pid;
}

json newZone(int64_t zoneId)
{
    // A rebuilt zone holds only its id, mask 0 and the pids added afterwards.
    return {{"id", zoneId}, {"mask", 0}};
}

// The overlay's zones, or nullptr when it has none to go through.
const json* zonesOf(const json& overlay)
{
    // A non-object overlay, such as null, counts as having no zones.
    if (!overlay.is_object() || !overlay.contains("zones") ||
        !overlay["zones"].is_array())
    {
        return nullptr;
    }
    return &overlay["zones"];
}

// The pids of a zone, or nullptr when it has none to go through.
const json* pidsOf(const json& zone)
{
    if (!zone.contains("pids") || !zone["pids"].is_array())
    {
        return nullptr;
    }
    return &zone["pids"];
}

// The first zone's pids and mask, strictly: at() throws for anything
// missing or of another kind.
void readOverlayZone(const json& overlay, int64_t zoneId,
                     std::map<std::string, PidEntry>& pids, int32_t& mask)
{
    const json& zones = overlay.at("zones");
    for (size_t i = 0; i < zones.size(); ++i)
    {
        const json& zone = zones.at(i);
        // The first zone with a matching id is read and the function returns; later zones with the
        // same id are never read.
        if (integerOf<int64_t>(zone.at("id")) != zoneId)
        {
            continue;
        }
        mask = integerOf<int32_t>(zone.at("mask"));
        if (zone.contains("pids"))
        {
            const json& list = zone.at("pids");
            for (size_t j = 0; j < list.size(); ++j)
            {
                const json& pid = list.at(j);
                // When two pids share a name, the later one overwrites the earlier in the map.
                pids[pid.at("name").get<std::string>()] = readPidEntry(pid);
            }
        }
        return;
    }
}

} // namespace

template <class T>
T integerOf(const json& value)
{
    if (auto number = tarnel::jsonInteger<T>(value))
    {
        return *number;
    }
    // Thrown when jsonInteger yields nothing, for example a mask above INT32_MAX read as int32_t.
    throw json::out_of_range::create(
        406, "number out of range: " + value.dump(), &value);
}
// Only these two types are instantiated in this file.
template int64_t integerOf<int64_t>(const json& value);
template int32_t integerOf<int32_t>(const json& value);

std::string fileForm(const json& document)
{
    // A name typed by the user may not be UTF-8: replaced, never thrown.
    return document.dump(4, ' ', false, json::error_handler_t::replace);
}

bool zoneMatches(const json& zone, int64_t zoneId)
{
    // is_object and contains are checked first because the const operator[] needs the key to
    // exist.
    return zone.is_object() && zone.contains("id") && zone["id"] == zoneId;
}

bool pidMatches(const json& pid, const std::string& name)
{
    return pid.is_object() && pid.contains("name") && pid["name"] == name;
}

std::string paramKeyFromLetter(const std::string& text)
{
    static const std::map<std::string, std::string> keys = {
        {"P", "proportionalCoeff"},
        {"p", "proportionalCoeff"},
        {"I", "integralCoeff"},
        {"i", "integralCoeff"},
        {"D", "differentialCoeff"},
        {"d", "differentialCoeff"},
        {"E", "enable"},
        {"e", "enable"},
        {"S", "setpoint"},
        {"s", "setpoint"},
    };
    auto it = keys.find(text);
    // Unknown text passes through unchanged: "p" becomes proportionalCoeff, while "Kp" stays "Kp".
    // Both "E" and "e" reach editPid's special enable case.
    return it == keys.end() ? text : it->second;
}

json setOverlayParam(const json& overlay, int64_t zoneId,
                     const std::string& name, const std::string& key,
                     double value)
{
    // result starts as null; result["zones"].push_back turns it into an object holding a zones
    // array.
    json result;
    bool zoneFound = false;
    if (const json* zones = zonesOf(overlay))
    {
        for (const auto& zone : *zones)
        {
            if (!zoneMatches(zone, zoneId))
            {
                // Unmatched zones are copied unchanged and keep their order.
                result["zones"].push_back(zone);
                continue;
            }
            zoneFound = true;
            // Every zone with the id is rebuilt, so duplicate zones all receive the edit.
            json edited = newZone(zoneId);
            bool pidFound = false;
            if (const json* pids = pidsOf(zone))
            {
                // Each pid is taken by value, so editPid changes the copy and the const input is
                // left untouched.
                for (json pid : *pids)
                {
                    if (pidMatches(pid, name))
                    {
                        editPid(pid, key, value);
                        pidFound = true;
                    }
                    edited["pids"].push_back(std::move(pid));
                }
            }
            if (!pidFound)
            {
                // Example: zone 0 without "cpu" gets {name: cpu, enable: true, modify: {key:
                // value}} appended.
                edited["pids"].push_back(newPid(name, key, value));
            }
            result["zones"].push_back(std::move(edited));
        }
    }
    // With no zones, or no zone with that id, a new zone is appended after the copied ones.
    if (!zoneFound)
    {
        json zone = newZone(zoneId);
        zone["pids"] = json::array({newPid(name, key, value)});
        result["zones"].push_back(std::move(zone));
    }
    return result;
}

json cleanOverlayPid(const json& overlay, int64_t zoneId,
                     const std::string& name)
{
    json result;
    const json* zones = zonesOf(overlay);
    if (zones == nullptr)
    {
        // An overlay without zones comes back as null.
        return result;
    }
    for (const auto& zone : *zones)
    {
        if (!zoneMatches(zone, zoneId))
        {
            result["zones"].push_back(zone);
            continue;
        }
        json edited = newZone(zoneId);
        if (const json* pids = pidsOf(zone))
        {
            for (const auto& pid : *pids)
            {
                // Every pid with the name is dropped. If none remain, the zone is kept but has no
                // "pids" key.
                if (!pidMatches(pid, name))
                {
                    edited["pids"].push_back(pid);
                }
            }
        }
        result["zones"].push_back(std::move(edited));
    }
    return result;
}

std::vector<int64_t> overlayZoneIds(const json& overlay)
{
    // Only the first zone is read back.
    if (overlay.is_null() || overlay.at("zones").empty())
    {
        return {};
    }
    return {integerOf<int64_t>(overlay.at("zones").at(0).at("id"))};
}

PidEntry readPidEntry(const json& pid)
{
    PidEntry entry;
    // get<bool> throws on a number, so enable must be stored as a JSON boolean.
    entry.enable = pid.at("enable").get<bool>();
    // A switched-off pid is read back without its settings.
    if (entry.enable && pid.contains("modify"))
    {
        // Each modify value must be a number, or get throws.
        entry.modify = pid.at("modify").get<std::map<std::string, double>>();
    }
    return entry;
}

void parseOverlay(const json& overlay, ZonePids& zonePids, ZoneMasks& zoneMasks)
{
    // There is at most one id, and readOverlayZone finds the first zone with it, which is zone 0.
    for (int64_t id : overlayZoneIds(overlay))
    {
        std::map<std::string, PidEntry> pids;
        int32_t mask = 0;
        readOverlayZone(overlay, id, pids, mask);
        zonePids[id] = std::move(pids);
        zoneMasks[id] = mask;
    }
}

void recordModification(ZonePids& zonePids, ZoneMasks& zoneMasks,
                        int64_t zoneId, const std::string& name,
                        const std::string& /*key*/, double value)
{
    // The key is ignored; only enable changes, with 0 giving false. An existing modify map is
    // kept.
    const bool enable = value > 0.0;
    auto zone = zonePids.find(zoneId);
    if (zone == zonePids.end())
    {
        zonePids[zoneId][name] = PidEntry{enable, {}};
        // A zone that did not exist before gets mask 0.
        zoneMasks[zoneId] = 0;
        return;
    }
    auto pid = zone->second.find(name);
    if (pid == zone->second.end())
    {
        zone->second[name] = PidEntry{enable, {}};
        return;
    }
    pid->second.enable = enable;
}

// The maps are taken by value, so zonePids[id] can insert an empty entry for a zone that has only
// a mask without changing the caller's maps. Zones follow zoneMasks' order, and pids of ids
// missing from zoneMasks are left out.
json buildOverlayFromMaps(ZonePids zonePids, ZoneMasks zoneMasks)
{
    json result;
    for (const auto& [id, mask] : zoneMasks)
    {
        json zone = {{"id", id}, {"mask", mask}};
        for (const auto& [name, entry] : zonePids[id])
        {
            json pid = {{"name", name}, {"enable", entry.enable}};
            for (const auto& [key, value] : entry.modify)
            {
                pid["modify"][key] = value;
            }
            // A zone with no pids gets no "pids" key, because push_back never runs.
            zone["pids"].push_back(std::move(pid));
        }
        result["zones"].push_back(std::move(zone));
    }
    return result;
}

const json* configZonePidList(const json& config, int64_t zoneId)
{
    const json& zones = config.at("zones");
    for (size_t i = 0; i < zones.size(); ++i)
    {
        const json& zone = zones.at(i);
        if (zoneMatches(zone, zoneId))
        {
            // The zone id is matched leniently, but at("pids") throws when the matched zone has no
            // pids.
            return &zone.at("pids");
        }
    }
    return nullptr;
}

std::vector<std::string> configZonePids(const json& config, int64_t zoneId)
{
    std::vector<std::string> names;
    const json* pids = configZonePidList(config, zoneId);
    for (size_t j = 0; pids != nullptr && j < pids->size(); ++j)
    {
        const json& pid = pids->at(j);
        const auto type = pid.at("type").get<std::string>();
        // Only incrementPid and stepwise pids are listed; each pid must carry string type and name
        // fields, or get throws.
        if (type == "incrementPid" || type == "stepwise")
        {
            names.push_back(pid.at("name").get<std::string>());
        }
    }
    return names;
}

} // namespace fantune
