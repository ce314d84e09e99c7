/*
 * Keeps, for each logical drive, its last state class and whether a warning is asserted, and turns
 * changes into "Slot / Connector" events through selAndIdlReport. A run first marks every drive of
 * the fresh record as seen with its new class, then sweeps the map. In the sweep, an unseen drive
 * is dropped, an optimal one with a standing warning has all three offsets deasserted, and a
 * non-optimal one without a warning gets its class's offset asserted.
 */
#include "raid_events.hpp"

#include "tarnel/log_text.h"
#include "tarnelplus/event_report.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace tarnel::arrayd
{

namespace
{

// The values index the asserts table in raidArrayEvents.
enum DriveState : std::uint8_t
{
    optimal = 0,
    degraded = 1,
    offline = 2,
    otherState = 3,
};

constexpr int offsetDegraded = 11;
constexpr int offsetOffline = 12;
constexpr int offsetOther = 13;

// alarm is 1 while an assertion stands; seen is 1 only between the marking and the sweep of one
// run.
struct DriveEntry
{
    std::uint8_t state = optimal;
    std::uint8_t alarm = 0;
    std::uint8_t seen = 0;
};

// (cid, low byte of vid) -> last state, for the life of the process.
std::map<std::pair<std::uint8_t, std::uint8_t>, DriveEntry>& driveStates()
{
    static std::map<std::pair<std::uint8_t, std::uint8_t>, DriveEntry> map;
    return map;
}

// OPTIMAL and OFFLINE must match exactly, and any text containing DEGRADED counts as degraded.
// Everything else, the empty text included, is otherState.
std::uint8_t classify(const std::string& state)
{
    if (state == "OPTIMAL")
    {
        return optimal;
    }
    if (state.find("DEGRADED") != std::string::npos)
    {
        return degraded;
    }
    if (state == "OFFLINE")
    {
        return offline;
    }
    return otherState;
}

// deassert 0 asserts and 1 deasserts; true when selAndIdlReport returns nonzero.
bool report(const std::string& name, int offset, int deassert)
{
    return selAndIdlReport("type_s=%s", "Slot / Connector", "name_s=%s",
                           name.c_str(), "sensortype=%d", 33, "offset=%d",
                           offset, "errlvl_s=%s", "Warning", "assert=%d",
                           deassert, nullptr) != 0;
}

// The entry does not record which offset was asserted, so all three are deasserted, each failure
// logged with `failure`.
void deassertAll(const std::string& name, const char* failure, int cid, int vid)
{
    for (int offset : {offsetDegraded, offsetOffline, offsetOther})
    {
        if (!report(name, offset, 1))
        {
            tarnel_print_text(stderr, failure, cid, vid);
        }
    }
}

} // namespace

void raidArrayEvents(const RaidCardData& data)
{
    if (data.array_data.state != stateChanged)
    {
        return;
    }
    auto& map = driveStates();
    forEachDrive(data.array_data, [&](int cid,
                                      const LogicalDriveRecord& drive) {
        // Only the low byte of vid is kept, so vids 5 and 261 on one card share an entry; a first
        // sighting creates an optimal entry without alarm.
        DriveEntry& entry = map[{static_cast<std::uint8_t>(cid),
                                 static_cast<std::uint8_t>(drive.vid & 0xff)}];
        entry.state = classify(fieldText(drive.state));
        entry.seen = 1;
        return true;
    });
    for (auto it = map.begin(); it != map.end();)
    {
        const int cid = it->first.first;
        const int vid = it->first.second;
        DriveEntry& entry = it->second;
        // For cid 0 and vid 3 the name is "Raid1_Array_3".
        const std::string name =
            "Raid" + std::to_string(cid + 1) + "_Array_" + std::to_string(vid);
        if (entry.seen == 0)
        {
            tarnel_print_text(stderr, "remove cid %d, vid %d\n", cid, vid);
            if (entry.alarm == 1)
            {
                tarnel_print_text(stderr, "remove NOT OPTIMAL cid %d, vid %d\n",
                                  cid, vid);
                deassertAll(name, "remove cid %d, vid %d, log failed\n", cid,
                            vid);
            }
            it = map.erase(it);
            continue;
        }
        if (entry.state == optimal && entry.alarm == 1)
        {
            tarnel_print_text(stderr, "OPTIMAL cid %d, vid %d\n", cid, vid);
            deassertAll(name, "OPTIMAL cid %d, vid %d, log failed\n", cid, vid);
            entry.alarm = 0;
        }
        else if (entry.state != optimal && entry.alarm == 0)
        {
            static constexpr struct
            {
                const char* word;
                int offset;
            } asserts[] = {{"", 0},
                           {"DEGRADED", offsetDegraded},
                           {"OFFLINE", offsetOffline},
                           {"NOT OPTIMAL", offsetOther}};
            // The state is 1 to 3 here. A drive going from DEGRADED to OFFLINE keeps its first
            // assertion, because nothing is sent while alarm is 1.
            const auto& what = asserts[entry.state];
            tarnel_print_text(stderr, "%s cid %d, vid %d\n", what.word, cid,
                              vid);
            if (!report(name, what.offset, 0))
            {
                tarnel_print_text(stderr, "%s cid %d, vid %d, log failed\n",
                                  what.word, cid, vid);
            }
            // Set even when the report failed, so it is not sent again while the drive stays
            // non-optimal.
            entry.alarm = 1;
        }
        entry.seen = 0;
        ++it;
    }
}

} // namespace tarnel::arrayd
