/*
 * Fills the caller's raw section structs from a JSON scenario that is read afresh at every call.
 * Each getter logs its name, loads the scenario and casts the void pointer to its section type. It
 * then writes a count, which is the list length unless "counts" overrides it, and fills at most
 * the section's capacity of records from the matching list. Finally it returns the scenario's
 * result for that kind. Keys absent from an entry leave the struct's field as the caller had it,
 * and nothing is kept between calls, so a test may rewrite the file between any two calls.
 */
#include "scenario_records.hpp"

#include "raidabi/card_records.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace raidvendor
{

namespace
{

using nlohmann::json;
using namespace tarnel::arrayd;

// Opens, appends one line and closes the log at every call, so the lines of several libraries or
// processes land in call order. Without a path in the variable nothing is written.
void record(const std::string& call)
{
    const char* path = std::getenv("FAKE_RAID_CALLS");
    if (path != nullptr && *path != '\0')
    {
        std::ofstream(path, std::ios::app) << call << '\n';
    }
}

json scenario()
{
    const char* path = std::getenv("FAKE_RAID_SCENARIO");
    // An unset variable yields an empty object, so every getter writes a count of 0, fills nothing
    // and returns 0.
    if (path == nullptr)
    {
        return json::object();
    }
    std::ifstream stream(path);
    // With exceptions off, a missing file or malformed JSON gives a discarded value instead of
    // throwing. That value, like any document that is not an object, falls back to an empty
    // object.
    json j = json::parse(stream, nullptr, false);
    return j.is_object() ? j : json::object();
}

// Result codes sit under "results" by kind, and a missing section or kind means 0. For example,
// {"results": {"hdd": 3}} makes only the hdd getter return 3.
int result(const json& s, const char* kind)
{
    if (s.contains("results") && s["results"].contains(kind))
    {
        return s["results"][kind].get<int>();
    }
    return 0;
}

// Leaves the field untouched when the key is missing; otherwise it zeroes all N bytes first, so a
// shorter text ends in NULs. Example: "ABC" into char[8] gives ABC and five NULs, while a
// 10-character text keeps only its first 8.
template <std::size_t N>
void text(char (&field)[N], const json& j, const char* key)
{
    if (j.contains(key))
    {
        std::string value = j[key].get<std::string>();
        std::memset(field, 0, N);
        // A text as long as the field fills it without a NUL.
        std::memcpy(field, value.data(), std::min(value.size(), N));
    }
}

// Reads every number as long long and narrows it by static_cast, so out-of-range values wrap. For
// example, 300 stored in a uint8_t field becomes 44, and -1 in an unsigned field becomes its
// maximum.
template <typename T>
void num(T& field, const json& j, const char* key)
{
    if (j.contains(key))
    {
        field = static_cast<T>(j[key].get<long long>());
    }
}

template <typename T>
void count(T& field, const json& s, const char* key, std::size_t fallback)
{
    // The fallback is written first, so a count is set even without a "counts" section. An
    // override need not match the list: {"counts": {"static": 5}} with two cards writes 5 while
    // only two records are filled.
    field = static_cast<T>(fallback);
    if (s.contains("counts") && s["counts"].contains(key))
    {
        field = static_cast<T>(s["counts"][key].get<long long>());
    }
}

// A missing list becomes an empty array, which leaves the loops with nothing to fill and the
// fallback count at 0.
json cards(const json& s, const char* key = "cards")
{
    return s.contains(key) ? s[key] : json::array();
}

// Caps each loop at the section's capacity, so a longer JSON list is cut rather than written past
// the fixed arrays.
std::size_t limited(std::size_t n, std::size_t room)
{
    return n < room ? n : room;
}

// The card index from the outer loop becomes cid, cut to 8 bits.
void fillDisk(DiskRecord& disk, const json& j, int cid)
{
    disk.cid = static_cast<std::uint8_t>(cid);
    num(disk.eid, j, "eid");
    num(disk.sid, j, "sid");
    num(disk.did, j, "did");
    text(disk.sn, j, "sn");
    text(disk.dev_status, j, "dev_status");
    text(disk.module, j, "module");
    text(disk.vendor, j, "vendor");
    text(disk.med, j, "med");
    text(disk.fw_version, j, "fw_version");
    text(disk.sas_address0, j, "sas_address0");
    text(disk.sas_address1, j, "sas_address1");
    num(disk.size, j, "size");
    num(disk.SeSz, j, "SeSz");
    num(disk.speed, j, "speed");
    num(disk.link_speed, j, "link_speed");
    num(disk.rotation_rate, j, "rotation_rate");
    text(disk.interface, j, "interface");
    num(disk.locate_status, j, "locate_status");
    num(disk.rebuild_status, j, "rebuild_status");
    num(disk.rebuild_process, j, "rebuild_process");
    num(disk.temperature, j, "temperature");
    // Set before the optional key, so a listed disk without "present" reads as present.
    disk.present = 1;
    num(disk.present, j, "present");
    num(disk.media_err, j, "media_err");
    num(disk.prefail_count, j, "prefail_count");
    num(disk.other_err, j, "other_err");
    num(disk.remainhours, j, "remainhours");
    text(disk.hotspare_type, j, "hotspare_type");
    num(disk.patrol_progress, j, "patrol_progress");
}

} // namespace

int init(int printFlag)
{
    // Logs the flag and returns the scenario's "init" value, or 0 when it is absent.
    record("init " + std::to_string(printFlag));
    json s = scenario();
    return s.contains("init") ? s["init"].get<int>() : 0;
}

int raidStatic(void* section)
{
    record("static");
    json s = scenario();
    auto& show = *static_cast<RaidShowSection*>(section);
    json list = cards(s);
    // Without an override, the count is the number of card entries even beyond maxCards, though
    // only the first maxCards are filled.
    count(show.count, s, "static", list.size());
    for (std::size_t i = 0; i < limited(list.size(), maxCards); ++i)
    {
        const json& j = list[i];
        CardStaticRecord& card = show.cards[i];
        text(card.model, j, "model");
        text(card.fw_version, j, "fw_version");
        text(card.nv_data_version, j, "nv_data_version");
        text(card.personality_mode, j, "personality_mode");
        text(card.fw_pkg_build_version, j, "fw_pkg_build_version");
        text(card.sn, j, "sn");
        text(card.raid_levels, j, "raid_levels");
        num(card.ecc_bucket_leakrate, j, "ecc_bucket_leakrate");
        num(card.memery_size, j, "memery_size");
        text(card.sas_address, j, "sas_address");
        num(card.ecc_bucket_size, j, "ecc_bucket_size");
        num(card.cache_pinned, j, "cache_pinned");
        num(card.smart_mode, j, "smart_mode");
        num(card.min_strip_size, j, "min_strip_size");
        num(card.max_strip_size, j, "max_strip_size");
        text(card.device_interface, j, "device_interface");
        text(card.write_policy, j, "write_policy");
        text(card.read_policy, j, "read_policy");
        num(card.bgi_support, j, "bgi_support");
        num(card.bgi_rate, j, "bgi_rate");
        num(card.bbu_support, j, "bbu_support");
        num(card.bus_id, j, "bus_id");
        num(card.temperature, j, "temperature");
        num(card.copy_back_enable, j, "copy_back_enable");
        num(card.smarter_copy_back_enable, j, "smarter_copy_back_enable");
        num(card.jbod_enable, j, "jbod_enable");
    }
    return result(s, "static");
}

int raidDynamic(void* section)
{
    record("dynamic");
    json s = scenario();
    auto& dynamic = *static_cast<RaidDynamicSection*>(section);
    // Uses the same "cards" list as raidStatic, so one entry carries both a card's static fields
    // and its health values.
    json list = cards(s);
    count(dynamic.count, s, "dynamic", list.size());
    for (std::size_t i = 0; i < limited(list.size(), maxCards); ++i)
    {
        num(dynamic.cards[i].raid_health, list[i], "raid_health");
        num(dynamic.cards[i].bbu_health, list[i], "bbu_health");
    }
    return result(s, "dynamic");
}

int hbaStatic(void* section)
{
    record("hba");
    json s = scenario();
    auto& hba = *static_cast<HbaCardSection*>(section);
    // HBA cards come from the top-level "hba" list and are counted under "hba".
    json list = cards(s, "hba");
    count(hba.count, s, "hba", list.size());
    for (std::size_t i = 0; i < limited(list.size(), maxCards); ++i)
    {
        const json& j = list[i];
        HbaCardRecord& card = hba.cards[i];
        text(card.model, j, "model");
        text(card.fw_version, j, "fw_version");
        text(card.nv_data_version, j, "nv_data_version");
        text(card.bios_version, j, "bios_version");
        text(card.fw_pkg_build_version, j, "fw_pkg_build_version");
        text(card.sn, j, "sn");
        text(card.sas_address, j, "sas_address");
        num(card.vendorId, j, "vendorId");
        num(card.devId, j, "devId");
        num(card.subVendorId, j, "subVendorId");
        num(card.subDevId, j, "subDevId");
        num(card.bbu_support, j, "bbu_support");
        num(card.temperature, j, "temperature");
        text(card.device_interface, j, "device_interface");
    }
    return result(s, "hba");
}

int hdd(void* section)
{
    record("hdd");
    json s = scenario();
    auto& disks = *static_cast<DiskSection*>(section);
    // Disks hang under the "hba" entries whenever the scenario has an "hba" key, and under "cards"
    // otherwise.
    json list = cards(s, s.contains("hba") ? "hba" : "cards");
    count(disks.count, s, "hdd", list.size());
    for (std::size_t c = 0; c < limited(list.size(), maxCards); ++c)
    {
        json entries =
            list[c].contains("disks") ? list[c]["disks"] : json::array();
        DiskBlock& block = disks.cards[c];
        // Takes the full entry count, even past maxDisksPerCard, while only the first
        // maxDisksPerCard entries are filled.
        block.diskCount = static_cast<std::uint32_t>(entries.size());
        for (std::size_t d = 0; d < limited(entries.size(), maxDisksPerCard);
             ++d)
        {
            std::size_t at = d;
            // An "index" puts the disk in a chosen slot, wrapped to the block: an index of
            // maxDisksPerCard + 2 lands in slot 2. Of two entries sharing a slot the later one
            // stays, and slots no entry reaches keep the caller's content.
            if (entries[d].contains("index"))
            {
                at = entries[d]["index"].get<std::size_t>() % maxDisksPerCard;
            }
            fillDisk(block.disks[at], entries[d], static_cast<int>(c));
        }
    }
    return result(s, "hdd");
}

int array(void* section)
{
    record("array");
    json s = scenario();
    auto& arrays = *static_cast<ArraySection*>(section);
    json list = cards(s);
    // Drive blocks follow the "cards" list, never "hba", with one block per card.
    count(arrays.count, s, "array", list.size());
    for (std::size_t c = 0; c < limited(list.size(), maxCards); ++c)
    {
        json entries =
            list[c].contains("arrays") ? list[c]["arrays"] : json::array();
        ArrayBlock& block = arrays.cards[c];
        // A "drives" override sets every card's driveCount alike.
        count(block.driveCount, s, "drives", entries.size());
        for (std::size_t d = 0; d < limited(entries.size(), maxDrivesPerCard);
             ++d)
        {
            const json& j = entries[d];
            LogicalDriveRecord& drive = block.drives[d];
            num(drive.vid, j, "vid");
            num(drive.raid_type, j, "raid_type");
            num(drive.dgid, j, "dgid");
            num(drive.isSSCD, j, "isSSCD");
            json members = j.contains("members") ? j["members"] : json::array();
            // A "members" override likewise sets hdd_cnt for every drive. Each member is an [eid,
            // sid] pair read by position.
            count(drive.hdd_cnt, s, "members", members.size());
            for (std::size_t m = 0;
                 m < limited(members.size(), maxMembersPerDrive); ++m)
            {
                drive.members[m].eid = members[m][0].get<std::uint16_t>();
                drive.members[m].sid = members[m][1].get<std::uint16_t>();
            }
            num(drive.size, j, "size");
            num(drive.strip_size, j, "strip_size");
            num(drive.freeSize, j, "freeSize");
            text(drive.state, j, "state");
            text(drive.initstate, j, "initstate");
            text(drive.name, j, "name");
            num(drive.current_write_policy, j, "current_write_policy");
            num(drive.current_read_policy, j, "current_read_policy");
            num(drive.default_write_policy, j, "default_write_policy");
            num(drive.access_policy, j, "access_policy");
            num(drive.disk_cache_policy, j, "disk_cache_policy");
            num(drive.cc_progress, j, "cc_progress");
        }
    }
    return result(s, "array");
}

int bbu(void* section)
{
    record("bbu");
    json s = scenario();
    auto& bbus = *static_cast<BbuSection*>(section);
    // Battery units come from a top-level "bbus" list that does not depend on the cards.
    json list = s.contains("bbus") ? s["bbus"] : json::array();
    count(bbus.count, s, "bbu", list.size());
    for (std::size_t i = 0; i < limited(list.size(), maxBbus); ++i)
    {
        num(bbus.bbus[i].present, list[i], "present");
        text(bbus.bbus[i].batteryType, list[i], "batteryType");
        num(bbus.bbus[i].voltage, list[i], "voltage");
        num(bbus.bbus[i].temperature, list[i], "temperature");
    }
    return result(s, "bbu");
}

int smart(void* section)
{
    record("smart");
    json s = scenario();
    auto& records = *static_cast<SmartSection*>(section);
    // SMART records form one flat list, and each entry names its own cid, eid and did instead of
    // sitting under a card.
    json list = s.contains("smart") ? s["smart"] : json::array();
    count(records.count, s, "smart", list.size());
    for (std::size_t i = 0; i < limited(list.size(), maxSmartRecords); ++i)
    {
        SmartRecord& r = records.records[i];
        const json& j = list[i];
        num(r.cid, j, "cid");
        num(r.eid, j, "eid");
        num(r.bus_id, j, "bus_id");
        num(r.did, j, "did");
        num(r.id, j, "id");
        num(r.value, j, "value");
        num(r.worst, j, "worst");
        num(r.thresh, j, "thresh");
        num(r.flags, j, "flags");
        num(r.raw_value, j, "raw_value");
    }
    return result(s, "smart");
}

// Only logs the request with its four arguments and returns 0. It never reads the scenario, so
// "results" does not affect it.
int locate(int cid, int sid, int did, int on)
{
    record("locate " + std::to_string(cid) + " " + std::to_string(sid) + " " +
           std::to_string(did) + " " + std::to_string(on));
    return 0;
}

} // namespace raidvendor
