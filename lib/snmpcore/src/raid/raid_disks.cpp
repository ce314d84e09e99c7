// The disk-identifier table (g_sidInfo), the physical disks and the
// logical drives.
#include "../accessor_guard.hpp"
#include "../text_field.hpp"
#include "raid_fields.hpp"
#include "raid_select.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/log_text.h"

#include <cstdio>
#include <cstring>
#include <sdbus-c++/Error.h>
#include <string>

// Builds the RAID disk records that C callers read, physical disks and logical drives, each filled
// field by field from the database. Physical disks pass through the shared g_sidInfo table in a
// fixed order. getRaidVidSidInfoAndCnt clears it and adds every member of every logical drive,
// then getRaidSidInfoAndCnt appends the remaining disks (every disk on an HBA controller).
// getRaidDiskInfo then turns each entry into a record through readDisk. Logical drives skip the
// table: appendLogicDisks reads each drive's vid and readLogicDisk fills its record. When nothing
// is found, the list gets one record of "N/A" fields and count 1.
extern "C"
{
// Filled in order by appendDisk; entries past g_SidCnt are zero after the reset in
// getRaidVidSidInfoAndCnt.
RaidSidInfo g_sidInfo[RAID_DISK_MAX_NUM];
// Number of filled entries in g_sidInfo; appendDisk writes at this index, so it must stay below
// RAID_DISK_MAX_NUM between calls.
uint32_t g_SidCnt;
}

namespace
{

using namespace snmpcore;
using namespace snmpcore::raid;
using Rows = std::vector<nlohmann::json>;

constexpr const char* absent = "N/A";
constexpr const char* arrayTable = "tbl_array_info";
constexpr const char* memberTable = "tbl_array_hdd_info";
constexpr const char* diskTable = "tbl_raid_hdd_info";

// For example, cid 2 gives "cid=2"; callers append " and ..." clauses to it.
std::string cidWhere(uint32_t cid)
{
    return "cid=" + std::to_string(cid);
}

// The integer value of `column` in one row, or false when the row is not an
// object or lacks it (or it is no number).
bool rowNumber(const nlohmann::json& row, const char* column, int32_t& value)
{
    // Rows arrive as arbitrary JSON, so a non-object row reports false and its callers skip it.
    if (!row.is_object())
    {
        return false;
    }
    auto found = row.find(column);
    if (found == row.end())
    {
        return false;
    }
    // asInt32 also accepts floating values and booleans, so a vid of 1.0 or true reads as 1.
    auto number = asInt32(*found);
    if (!number)
    {
        return false;
    }
    value = *number;
    return true;
}

// Appends one entry; false once the table is full.
bool appendDisk(uint32_t cid, int32_t eid, int32_t sid, int32_t vid,
                uint32_t inArray)
{
    // Writes at g_SidCnt, so g_SidCnt must be below RAID_DISK_MAX_NUM on entry. That holds because
    // getRaidSidInfoAndCnt checks it first and every caller stops as soon as this returns false.
    g_sidInfo[g_SidCnt] =
        RaidSidInfo{cid, static_cast<uint32_t>(eid), sid, vid, inArray};
    ++g_SidCnt;
    // False means the slot just filled was the last. With a capacity of 4, for example, the fourth
    // append fills index 3, makes the count 4 and returns false.
    return g_SidCnt < RAID_DISK_MAX_NUM;
}

// The members of one logical drive; false once the table is full.
bool appendMembers(uint32_t cid, int32_t vid)
{
    Rows members;
    try
    {
        // Members of one drive are matched by cid and vid together, e.g. "cid=0 and vid=2;".
        members =
            selectRows(memberTable, {"eid", "sid"},
                       cidWhere(cid) + " and vid=" + std::to_string(vid) + ";");
    }
    catch (const sdbus::Error&)
    {
        tarnel_print_text(stderr,
                          "getRaidVidSidInfoAndCnt get sid(cid = %u, vid = %d) "
                          "fail.\n",
                          cid, vid);
        // Returning true keeps the walk going to the next drive; only a full table stops it.
        return true;
    }
    if (members.empty())
    {
        tarnel_print_text(
            stderr,
            "getRaidVidSidInfoAndCnt (cid = %u, vid = %d) does not "
            "have array.\n",
            cid, vid);
        return true;
    }
    for (const auto& member : members)
    {
        int32_t eid = 0;
        int32_t sid = 0;
        // Rows missing eid or sid are dropped without a log line.
        if (!rowNumber(member, "eid", eid) || !rowNumber(member, "sid", sid))
        {
            continue;
        }
        // inArray 1 marks a member disk, so readDisk names it with its array, e.g. "Raid1Array2"
        // for cid 0 and vid 2.
        if (!appendDisk(cid, eid, sid, vid, 1))
        {
            tarnel_print_text(stderr,
                              "getRaidVidSidInfoAndCnt g_vidSid is bigger than "
                              "256.\n");
            return false;
        }
    }
    return true;
}

void readDisk(const RaidSidInfo& entry, RaidDiskInfo& d)
{
    tarnel_print_text(stderr, "getRaidDiskInfo cid = %d, eid = %d, sid = %d.\n",
                      static_cast<int>(entry.cid), static_cast<int>(entry.eid),
                      entry.sid);
    // eid was stored unsigned and printed() shows it signed. So eid 252 and sid 3 give "Hdd252:3",
    // and a stored -1 shows as "Hdd-1:3".
    copyText(d.name,
             "Hdd" + printed(entry.eid) + ":" + std::to_string(entry.sid));
    // present is always set from capability 1 and is not read from the database.
    changeSupportCapabilityToStr(1, d.present);
    // Controllers are shown one-based: cid 0 gives "Raid1". A member disk of vid 2 becomes
    // "Raid1Array2", while a disk outside any array stays "Raid1".
    std::string raid = "Raid" + printed(entry.cid + 1);
    copyText(d.raidName, entry.inArray != 0
                             ? raid + "Array" + std::to_string(entry.vid)
                             : raid);
    // The disk's row is found by cid, eid and sid together, e.g. "cid=0 and eid=252 and sid=3".
    // Each of the seventeen field reads below is a separate select against that row. A field that
    // is absent, or of the wrong JSON kind, reads "N/A".
    RowSource row{static_cast<int>(entry.cid), diskTable,
                  cidWhere(entry.cid) + " and eid=" + printed(entry.eid) +
                      " and sid=" + std::to_string(entry.sid)};
    textField(row, "sn", d.sn, sizeof(d.sn));
    textField(row, "module", d.module, sizeof(d.module));
    textField(row, "fw_version", d.fwVersion, sizeof(d.fwVersion));
    numberField(row, "size", d.size, sizeof(d.size), " GB");
    textField(row, "dev_status", d.devStatus, sizeof(d.devStatus));
    textField(row, "med", d.mediaType, sizeof(d.mediaType));
    textField(row, "interface", d.interfaceType, sizeof(d.interfaceType));
    codeField(row, "rebuild_status", d.rebuildStatus, changeRebuildStatusToStr);
    numberField(row, "link_speed", d.linkSpeed, sizeof(d.linkSpeed), " Gbps");
    // The only signed read, so a temperature below zero prints with its minus sign, e.g. "-5
    // DegreesC".
    signedNumberField(row, "temperature", d.temperature, sizeof(d.temperature),
                      " DegreesC");
    numberField(row, "speed", d.speed, sizeof(d.speed), " Gbps");
    textField(row, "vendor", d.vendor, sizeof(d.vendor));
    textField(row, "sas_address0", d.sasAddress0, sizeof(d.sasAddress0));
    textField(row, "sas_address1", d.sasAddress1, sizeof(d.sasAddress1));
    codeField(row, "locate_status", d.locateStatus, changeEnableToStr);
    numberField(row, "SeSz", d.sectorSize, sizeof(d.sectorSize), " B");
    numberField(row, "rebuild_process", d.rebuildProgress,
                sizeof(d.rebuildProgress));
}

void readLogicDisk(uint32_t cid, int32_t vid, RaidLogicDiskInfo& l)
{
    // A logical drive's row is found by cid and vid, e.g. "cid=1 and vid=0".
    RowSource row{static_cast<int>(cid), arrayTable,
                  cidWhere(cid) + " and vid=" + std::to_string(vid)};
    textField(row, "name", l.name, sizeof(l.name));
    uint32_t value = 0;
    // dgid 3 gives "Array3(Logical)" and a missing dgid gives "N/A". value is reused below and
    // rewritten by each read.
    copyText(l.arrayName, getDiskPropertyToUInt(row.cid, arrayTable, "dgid",
                                                row.where.c_str(), &value) != 0
                              ? "Array" + printed(value) + "(Logical)"
                              : std::string(absent));
    changeSupportCapabilityToStr(1, l.present);
    // The controller is shown one-based here too, as for physical disks.
    copyText(l.raidName, "Raid" + printed(cid + 1));
    textField(row, "state", l.state, sizeof(l.state));
    std::string level = absent;
    if (getDiskPropertyToUInt(row.cid, arrayTable, "raid_type",
                              row.where.c_str(), &value) != 0)
    {
        // raid_type 100 is shown as "Raid00" and any other number prints as is, e.g. 5 gives
        // "Raid5"; a missing value leaves "N/A".
        level = value == 100 ? "Raid00" : "Raid" + printed(value);
    }
    copyText(l.raidLevel, level);
    codeField(row, "current_write_policy", l.currentWritePolicy,
              changeWritePolicyToStr);
    codeField(row, "default_write_policy", l.defaultWritePolicy,
              changeWritePolicyToStr);
    codeField(row, "current_io_policy", l.currentIoPolicy, changeIoPolicyToStr);
    codeField(row, "default_io_policy", l.defaultIoPolicy, changeIoPolicyToStr);
    codeField(row, "current_read_policy", l.currentReadPolicy,
              changeReadPolicyToStr);
    codeField(row, "default_read_policy", l.defaultReadPolicy,
              changeReadPolicyToStr);
    codeField(row, "disk_cache_policy", l.diskCachePolicy,
              changeDiskCachePolicyToStr);
    codeField(row, "access_policy", l.accessPolicy, changeAccessPolicyToStr);
    codeField(row, "bgi_state", l.bgiState, changeBgiStateToStr);
    numberField(row, "size", l.size, sizeof(l.size), " GB");
    numberField(row, "strip_size", l.stripSize, sizeof(l.stripSize), " kb");
    codeField(row, "isSSCD", l.sscd, changeSscdStateToStr);
    textField(row, "initstate", l.initState, sizeof(l.initState));
}

// Appends the logical drives of one controller at the list's count;
// false once the list is full.
bool appendLogicDisks(uint32_t cid, RaidLogicDiskInfoList& list)
{
    Rows drives;
    try
    {
        // Only vid is needed here, because readLogicDisk reads every other column per drive.
        drives = selectRows(arrayTable, {"vid"}, cidWhere(cid));
    }
    catch (const sdbus::Error&)
    {
        tarnel_print_text(
            stderr, "getRaidLogicDiskInfo get vid(cid = %u) fail.\n", cid);
        // A failed call, or a controller with no drives, is logged and returns true, so the next
        // controller is still read.
        return true;
    }
    if (drives.empty())
    {
        tarnel_print_text(
            stderr, "getRaidLogicDiskInfo (cid = %u) does not have array.\n",
            cid);
        return true;
    }
    for (const auto& drive : drives)
    {
        int32_t vid = 0;
        if (!rowNumber(drive, "vid", vid))
        {
            continue;
        }
        // A count handed in at the capacity (or past it) gets nothing.
        if (list.count >= RAID_DISK_MAX_NUM)
        {
            tarnel_print_text(stderr, "getRaidLogicDiskInfo logic disk cnt is "
                                      "bigger than 256.\n");
            return false;
        }
        tarnel_print_text(stderr, "getRaidLogicDiskInfo vid = %d.\n", vid);
        // Writes at list.count as the caller handed it in. getRaidLogicDiskInfo does not reset
        // that count, so records are appended after whatever count was passed.
        readLogicDisk(cid, vid, list.records[list.count]);
        ++list.count;
        // Checked again after the append so that a full list stops before another vid is read;
        // false ends the walk over all controllers.
        if (list.count >= RAID_DISK_MAX_NUM)
        {
            tarnel_print_text(stderr, "getRaidLogicDiskInfo logic disk cnt is "
                                      "bigger than 256.\n");
            return false;
        }
    }
    return true;
}

} // namespace

extern "C"
{
void setDefaultRaidDiskInfo(RaidDiskInfoList* list)
{
    if (list == nullptr)
    {
        return;
    }
    // Only the first record is reset and filled; the caller sets count to 1 so that readers see
    // just this one.
    RaidDiskInfo& d = list->records[0];
    // Zeroing first leaves any field not written below empty and terminated.
    std::memset(&d, 0, sizeof(d));
    copyText(d.name, "RaidHdd");
    for (auto* field :
         {d.raidName, d.sn, d.module, d.fwVersion, d.size, d.devStatus,
          d.mediaType, d.interfaceType, d.linkSpeed, d.temperature, d.speed,
          d.vendor, d.sasAddress0, d.sasAddress1, d.sectorSize})
    {
        copyText(field, 64, absent);
    }
    for (auto* field :
         {d.present, d.rebuildStatus, d.locateStatus, d.rebuildProgress})
    {
        copyText(field, 32, absent);
    }
}

void setDefaultRaidLogicDiskInfo(RaidLogicDiskInfoList* list)
{
    if (list == nullptr)
    {
        return;
    }
    RaidLogicDiskInfo& l = list->records[0];
    std::memset(&l, 0, sizeof(l));
    copyText(l.name, "RaidLogicDisk");
    for (auto* field : {l.arrayName, l.raidName, l.state, l.raidLevel, l.size,
                        l.stripSize, l.initState})
    {
        copyText(field, 64, absent);
    }
    for (auto* field : {l.present, l.currentWritePolicy, l.defaultWritePolicy,
                        l.currentIoPolicy, l.defaultIoPolicy,
                        l.currentReadPolicy, l.defaultReadPolicy,
                        l.diskCachePolicy, l.accessPolicy, l.bgiState, l.sscd})
    {
        copyText(field, 32, absent);
    }
}

void getRaidVidSidInfoAndCnt(void)
{
    // The reset comes before guardAccessor, so the table starts empty however the guarded body
    // ends. getRaidSidInfoAndCnt depends on this, because it only appends.
    g_SidCnt = 0;
    std::memset(g_sidInfo, 0, sizeof(g_sidInfo));
    guardAccessor(
        "getRaidVidSidInfoAndCnt",
        [] {
            uint32_t n = getRaidCnt();
            // With no controllers or an HBA card, the table stays empty here. An HBA has no
            // arrays, and its disks are all added by getRaidSidInfoAndCnt.
            if (n == 0 || getRaidType() == RAID_TYPE_HBA)
            {
                return;
            }
            for (uint32_t cid = 0; cid < n; ++cid)
            {
                Rows drives;
                try
                {
                    drives = selectRows(arrayTable, {"vid"}, cidWhere(cid));
                }
                catch (const sdbus::Error&)
                {
                    tarnel_print_text(
                        stderr,
                        "getRaidVidSidInfoAndCnt get vid(cid = %u) "
                        "fail.\n",
                        cid);
                    // A failed call or a controller without drives skips only that controller.
                    continue;
                }
                if (drives.empty())
                {
                    tarnel_print_text(
                        stderr,
                        "getRaidVidSidInfoAndCnt (cid = %u) does not "
                        "have array.\n",
                        cid);
                    continue;
                }
                for (const auto& drive : drives)
                {
                    int32_t vid = 0;
                    // A drive row without a readable vid is skipped. A false from appendMembers
                    // means the table is full, which ends the walk over every controller.
                    if (rowNumber(drive, "vid", vid) &&
                        !appendMembers(cid, vid))
                    {
                        return;
                    }
                }
            }
        },
        [] {});
}

void getRaidSidInfoAndCnt(void)
{
    // Must run after getRaidVidSidInfoAndCnt, because it appends after the members already in
    // g_sidInfo and never resets the table.
    guardAccessor(
        "getRaidSidInfoAndCnt",
        [] {
            uint32_t n = getRaidCnt();
            if (n == 0)
            {
                return;
            }
            // A table already filled by the member pass gets nothing more.
            if (g_SidCnt >= RAID_DISK_MAX_NUM)
            {
                tarnel_print_text(stderr,
                                  "getRaidSidInfoAndCnt vid cnt is bigger "
                                  "than 256.\n");
                return;
            }
            bool hba = getRaidType() == RAID_TYPE_HBA;
            for (uint32_t cid = 0; cid < n; ++cid)
            {
                std::string id = std::to_string(cid);
                // For an HBA, every disk of the controller is taken. Otherwise only disks outside
                // any array are taken, so no member is listed twice. For example, cid 1 gives "cid
                // = 1 and ((sid, eid) not in (select sid, eid from tbl_array_hdd_info where cid =
                // 1))".
                std::string where =
                    hba ? "cid = " + id + " "
                        : "cid = " + id +
                              " and ((sid, eid) not in (select sid, eid from "
                              "tbl_array_hdd_info where cid = " +
                              id + "))";
                Rows disks;
                try
                {
                    disks = selectRows(diskTable, {"eid", "sid"}, where);
                }
                catch (const sdbus::Error&)
                {
                    tarnel_print_text(stderr,
                                      "getRaidSidInfoAndCnt get sid(cid = %u) "
                                      "fail.\n",
                                      cid);
                    continue;
                }
                for (const auto& disk : disks)
                {
                    int32_t eid = 0;
                    int32_t sid = 0;
                    if (!rowNumber(disk, "eid", eid) ||
                        !rowNumber(disk, "sid", sid))
                    {
                        continue;
                    }
                    // vid 0 and inArray 0 mark a disk outside any array, whose record is named
                    // after the controller only.
                    if (!appendDisk(cid, eid, sid, 0, 0))
                    {
                        tarnel_print_text(stderr,
                                          "getRaidSidInfoAndCnt g_vidSid "
                                          "is bigger than 256.\n");
                        // On a full table, the final count is not logged.
                        return;
                    }
                }
            }
            tarnel_print_text(stderr, "getRaidSidInfoAndCnt g_SidCnt is %d.\n",
                              static_cast<int>(g_SidCnt));
        },
        [] {});
}

void getRaidDiskInfo(RaidDiskInfoList* list)
{
    if (list == nullptr)
    {
        return;
    }
    // One default record with count 1, used both when no disk is found and as guardAccessor's
    // second callable.
    auto fallBack = [list] {
        list->count = 1;
        setDefaultRaidDiskInfo(list);
    };
    guardAccessor(
        "getRaidDiskInfo",
        [&] {
            // Order matters: the member pass resets g_sidInfo and the second pass appends to it,
            // so each call rebuilds the table from the database.
            getRaidVidSidInfoAndCnt();
            getRaidSidInfoAndCnt();
            // The min repeats the capacity bound, so at most RAID_DISK_MAX_NUM records are filled.
            uint32_t n = std::min<uint32_t>(g_SidCnt, RAID_DISK_MAX_NUM);
            if (n == 0)
            {
                fallBack();
                return;
            }
            // Each record costs seventeen selects in readDisk, so a large table means many calls
            // to the service.
            list->count = n;
            for (uint32_t i = 0; i < n; ++i)
            {
                readDisk(g_sidInfo[i], list->records[i]);
            }
        },
        fallBack);
}

void getRaidLogicDiskInfo(RaidLogicDiskInfoList* list)
{
    if (list == nullptr)
    {
        return;
    }
    auto fallBack = [list] {
        list->count = 1;
        setDefaultRaidLogicDiskInfo(list);
    };
    guardAccessor(
        "getRaidLogicDiskInfo",
        [&] {
            // Zero controllers and an HBA card both end in the single default record.
            uint32_t n = getRaidCnt();
            if (n == 0)
            {
                tarnel_print_text(stderr,
                                  "getRaidLogicDiskInfo: raid cnt is 0.\n");
                fallBack();
                return;
            }
            if (getRaidType() == RAID_TYPE_HBA)
            {
                tarnel_print_text(stderr,
                                  "getRaidLogicDiskInfo: hba card does not "
                                  "have logic disk.\n");
                fallBack();
                return;
            }
            // Records are appended across controllers in cid order. A false return means the list
            // is full, and the remaining controllers are not read.
            for (uint32_t cid = 0; cid < n; ++cid)
            {
                if (!appendLogicDisks(cid, *list))
                {
                    return;
                }
            }
            // Reached with count 0 only when the list came in empty and no controller gave a
            // readable drive.
            if (list->count == 0)
            {
                fallBack();
                tarnel_print_text(stderr,
                                  "getRaidLogicDiskInfo all raid does not "
                                  "have logic disk.\n");
            }
        },
        fallBack);
}

} // extern "C"
