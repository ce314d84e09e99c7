// The CREATE statements of the RAID tables, run at start-up and again
// when the database service has restarted.
#include "raid_tables.hpp"

#include "raid_data_handle.hpp"
#include "raid_log.hpp"
#include "tarnel/log_text.h"

#include <cstdio>

namespace tarnel::arrayd
{

namespace
{

// Every statement uses "if not exists", so running it again leaves an existing table and its rows
// untouched, and it does not change the table's columns either.
constexpr const char* createGeneral =
    "create table if not exists tbl_general_info(id INTEGER  PRIMARY KEY  NOT "
    "NULL,card_cnt INTEGER NOT NULL, card_type TEXT  NOT NULL)";
constexpr const char* createRaid =
    "create table if not exists tbl_raid(cid INTEGER  PRIMARY KEY  NOT "
    "NULL,model TEXT  NOT NULL, fw_version TEXT NOT NULL,nv_data_version TEXT "
    "NOT NULL,fw_pkg_build_version TEXT NOT NULL,sn TEXT NOT NULL,raid_levels "
    "TEXT NOT NULL,ecc_bucket_leakrate INTEGER  NOT NULL,memery_size INTEGER  "
    "NOT NULL, sas_address TEXT NOT NULL,ecc_bucket_size INTEGER NOT NULL, "
    "cache_pinned INTEGER NOT NULL,block_ssd_wt_disk_cache_change INTEGER NOT "
    "NULL, smart_mode INTEGER NOT NULL,min_strip_size INTEGER NOT "
    "NULL,max_strip_size INTEGER NOT NULL,device_interface TEXT NOT NULL, "
    "write_policy TEXT NOT NULL,read_policy TEXT NOT NULL,bgi_support INTEGER "
    "NOT NULL, bgi_rate INTEGER NOT NULL,bbu_support INTEGER NOT NULL, "
    "copy_back_enable INTEGER NOT NULL,smarter_copy_back_enable INTEGER NOT "
    "NULL,jbod_enable INTEGER NOT NULL,temperature INTEGER NOT NULL, rbld "
    "INTEGER NOT NULL, bus_id INTEGER NOT NULL,personality_mode TEXT  NOT "
    "NULL, raid_health INTEGER NOT NULL, bbu_health INTEGER NOT NULL)";
constexpr const char* createArray =
    "create table if not exists tbl_array_info(cid INTEGER  NOT NULL, vid "
    "INTEGER   NOT NULL,raid_type INTEGER  NOT NULL, dgid INTEGER  NOT NULL, "
    "isSSCD INTEGER  NOT NULL,hdd_cnt INTEGER NOT NULL, size INTEGER NOT "
    "NULL, strip_size INTEGER NOT NULL, freeSize INTEGER NOT NULL,state TEXT "
    "NOT NULL, initstate TEXT NOT NULL, name TEXT NOT NULL, "
    "current_write_policy INTEGER  NOT NULL,current_read_policy INTEGER  NOT "
    "NULL, current_io_policy INTEGER  NOT NULL, default_write_policy INTEGER  "
    "NOT NULL,default_read_policy INTEGER  NOT NULL,  default_io_policy "
    "INTEGER  NOT NULL, access_policy INTEGER  NOT NULL,disk_cache_policy "
    "INTEGER  NOT NULL, bgi_state INTEGER  NOT NULL, cc_progress INTEGER  NOT "
    "NULL, bgi_progress INTEGER  NOT NULL, fgi_progress INTEGER  NOT NULL, "
    "PRIMARY KEY (cid, vid))";
// One row per disk of an array, keyed by card, array and disk position; user_slot is stored as
// text, matching the slot map's labels.
constexpr const char* createArrayHdd =
    "create table if not exists tbl_array_hdd_info(cid INTEGER  NOT NULL, vid "
    "INTEGER NOT NULL,eid INTEGER NOT NULL, sid INTEGER NOT NULL, user_slot "
    "TEXT NOT NULL, PRIMARY KEY (cid, vid, eid, sid))";
constexpr const char* createHdd =
    "create table if not exists tbl_raid_hdd_info(cid INTEGER  NOT NULL, eid "
    "INTEGER NOT NULL,sid INTEGER  NOT NULL, did INTEGER NOT NULL, user_slot "
    "TEXT NOT NULL,sn TEXT NOT NULL, dev_status TEXT  NOT NULL,module TEXT "
    "NOT NULL, vendor TEXT NOT NULL, med TEXT NOT NULL, fw_version TEXT NOT "
    "NULL, sas_address0 TEXT NOT NULL, sas_address1 TEXT NOT NULL,size "
    "INTEGER NOT NULL, SeSz INTEGER NOT NULL, speed INTEGER NOT NULL, "
    "link_speed INTEGER NOT NULL, rotation_rate INTEGER NOT NULL,interface "
    "TEXT NOT NULL, locate_status INTEGER NOT NULL, rebuild_status INTEGER "
    "NOT NULL, media_err INTEGER NOT NULL,prefail_count INTEGER NOT NULL, "
    "other_err INTEGER NOT NULL, hotspare_type TEXT NOT NULL, patrol_progress "
    "INTEGER NOT NULL, rebuild_process INTEGER NOT NULL, temperature INTEGER "
    "NOT NULL,remainhours INTEGER NOT NULL, PRIMARY KEY (cid, eid, sid))";
// The same columns and key as tbl_raid_hdd_info, under its own name, so disk rows can be built in
// it apart from the live table.
constexpr const char* createHddTmp =
    "create table if not exists tbl_raid_hdd_info_tmp(cid INTEGER  NOT NULL, "
    "eid INTEGER NOT NULL,sid INTEGER  NOT NULL, did INTEGER NOT NULL, "
    "user_slot TEXT NOT NULL, sn TEXT NOT NULL, dev_status TEXT  NOT "
    "NULL,module TEXT NOT NULL, vendor TEXT NOT NULL, med TEXT NOT NULL, "
    "fw_version TEXT NOT NULL, sas_address0 TEXT NOT NULL, sas_address1 TEXT "
    "NOT NULL,size INTEGER NOT NULL, SeSz INTEGER NOT NULL, speed INTEGER NOT "
    "NULL, link_speed INTEGER NOT NULL, rotation_rate INTEGER NOT "
    "NULL,interface TEXT NOT NULL, locate_status INTEGER NOT NULL, "
    "rebuild_status INTEGER NOT NULL, media_err INTEGER NOT "
    "NULL,prefail_count INTEGER NOT NULL, other_err INTEGER NOT NULL,  "
    "hotspare_type TEXT NOT NULL, patrol_progress INTEGER NOT NULL, "
    "rebuild_process INTEGER NOT NULL, temperature INTEGER NOT "
    "NULL,remainhours INTEGER NOT NULL, PRIMARY KEY (cid, eid, sid));";
constexpr const char* createBbu =
    "create table if not exists tbl_bbu(cid INTEGER  NOT NULL, batteryType "
    "TEXT NOT NULL, present INTEGER NOT NULL,voltage INTEGER  NOT NULL, "
    "temperature INTEGER  NOT NULL,PRIMARY KEY (cid))";
// Keyed down to the attribute id, so each disk has one row per SMART attribute.
constexpr const char* createSmart =
    "create table if not exists tbl_smart_raid_info(cid INTEGER NOT NULL, eid "
    "INTEGER NOT NULL, bus_id INTEGER NOT NULL, did INTEGER NOT NULL, id "
    "INTEGER NOT NULL,value INTEGER  NOT NULL, worst INTEGER  NOT NULL, "
    "thresh INTEGER NOT NULL,type INTEGER  NOT NULL, updt INTEGER  NOT NULL, "
    "whfailed INTEGER NOT NULL,raw_value INTEGER NOT NULL, PRIMARY KEY (cid, "
    "eid, bus_id, did, id))";
constexpr const char* createHbaCard =
    "create table if not exists tbl_hba_card_basic_info(cid INTEGER  PRIMARY "
    "KEY  NOT NULL,model TEXT NOT NULL, fw_version TEXT  NOT NULL, sn TEXT  "
    "NOT NULL, sas_address TEXT  NOT NULL,vendorId INTEGER  NOT NULL, devId "
    "INTEGER  NOT NULL, subVendorId INTEGER  NOT NULL,subDevId INTEGER  NOT "
    "NULL, device_interface TEXT  NOT NULL, nv_data_version TEXT  NOT NULL, "
    "bios_version TEXT  NOT NULL, fw_pkg_build_version TEXT  NOT NULL, "
    "bbu_support INTEGER  NOT NULL,temperature INTEGER  NOT NULL)";

// A CREATE statement; failures are logged every time.
int create(const char* statement)
{
    // Returns execSql's result as it is; any nonzero value counts as a failure for the callers.
    int result = execSql(statement);
    if (result != 0)
    {
        RAID_LOG("exec sql fail sql %s , ret %d\n\n", statement, result);
    }
    return result;
}

// Unlike the other statements, the array statement is also printed to standard error on every
// call, whether or not it succeeded.
int creatArrayTbl()
{
    int result = create(createArray);
    tarnel_print_text(stderr, "%s, sql %s\n", "creatArrayTbl", createArray);
    return result;
}

} // namespace

// Creates the RAID card's tables one at a time and stops at the first failure, returning that
// result; tables created before the failure stay.
int raidCreatTable()
{
    RAID_PRINT("raidCreatTable--------------------\n\n");
    if (int r = create(createRaid); r != 0)
    {
        return r;
    }
    if (int r = create(createGeneral); r != 0)
    {
        return r;
    }
    if (int r = create(createHdd); r != 0)
    {
        return r;
    }
    if (int r = creatArrayTbl(); r != 0)
    {
        return r;
    }
    // The last three statements are created in this order, still stopping at the first failure.
    for (const char* statement : {createArrayHdd, createBbu, createSmart})
    {
        if (int r = create(statement); r != 0)
        {
            return r;
        }
    }
    return 0;
}

// An HBA card uses the general and disk tables shared with RAID, plus its own card table; it stops
// at the first failure.
int hbaCreatTable()
{
    for (const char* statement : {createGeneral, createHbaCard, createHdd})
    {
        if (int r = create(statement); r != 0)
        {
            return r;
        }
    }
    return 0;
}

// Creates only the temporary disk table; the caller decides when it is needed.
int createHddBuildTable()
{
    return create(createHddTmp);
}

// Runs every statement even after a failure, so as many tables as possible come back. The OR of
// the results is nonzero when any failed, but it does not keep any single error code.
int recreateRaidTables()
{
    int result = create(createRaid);
    result |= create(createGeneral);
    result |= create(createHdd);
    result |= creatArrayTbl();
    result |= create(createArrayHdd);
    result |= create(createBbu);
    return result;
}

} // namespace tarnel::arrayd
