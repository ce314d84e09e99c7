#include "raid_data_handle.hpp"

#include "raid_log.hpp"
#include "raid_processer.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>

namespace tarnel::arrayd
{

namespace
{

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

// The values of one VALUES(...) list: integers in decimal, texts quoted.
class Values
{
public:
    Values& num(long long value)
    {
        separate();
        text_ += std::to_string(value);
        return *this;
    }
    template <std::size_t N>
    Values& text(const char (&field)[N])
    {
        return text(fieldText(field));
    }
    Values& text(std::string_view value)
    {
        separate();
        text_ += sqlText(value);
        return *this;
    }
    Values& raw(std::string_view sql)
    {
        separate();
        text_ += sql;
        return *this;
    }
    std::string close() const
    {
        return "VALUES(" + text_ + ");";
    }

private:
    void separate()
    {
        if (!text_.empty())
        {
            text_ += ',';
        }
    }
    std::string text_;
};

std::atomic<std::uint64_t> callCount{0};

class DataCenter
{
public:
    int exec(const std::string& statement)
    {
        std::lock_guard lock(mutex_);
        try
        {
            if (!proxy_)
            {
                connection_ = sdbus::createSystemBusConnection();
                proxy_ = sdbus::createProxy(*connection_,
                                            "xyz.openbmc_project.data_center",
                                            "/xyz/openbmc_project/data_center");
            }
            std::int32_t result = 0;
            proxy_->callMethod("execSql")
                .onInterface("xyz.openbmc_project.data_center.db_operate")
                .withArguments(std::string("memery"), statement)
                .storeResultsTo(result);
            return result;
        }
        catch (const sdbus::Error& e)
        {
            RAID_PRINT("Failed to execSql\n");
            if (isReply(e))
            {
                return execSqlErrorReply;
            }
            drop();
            return execSqlBusFailure;
        }
        catch (const std::exception&)
        {
            RAID_PRINT("Failed to execSql\n");
            drop();
            return execSqlBusFailure;
        }
    }

private:
    // Errors made by the local bus layer carry errno names.
    static bool isReply(const sdbus::Error& e)
    {
        const std::string& name = e.getName();
        return name.rfind("System.Error.", 0) != 0 &&
               name.rfind("org.sdbuscpp.", 0) != 0 &&
               name != "org.freedesktop.DBus.Error.NoReply" &&
               name != "org.freedesktop.DBus.Error.Disconnected";
    }
    void drop()
    {
        proxy_.reset();
        connection_.reset();
    }

    std::mutex mutex_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> proxy_;
};

DataCenter& dataCenter()
{
    static DataCenter instance;
    return instance;
}

// A CREATE statement; failures are logged every time.
int create(const char* statement)
{
    int result = execSql(statement);
    if (result != 0)
    {
        RAID_LOG("exec sql fail sql %s , ret %d\n\n", statement, result);
    }
    return result;
}

int creatArrayTbl()
{
    int result = create(createArray);
    std::fprintf(stderr, "%s, sql %s\n", "creatArrayTbl", createArray);
    return result;
}

// The user-slot label of a disk: the map's, else the decimal slot id.
std::string userSlot(std::uint8_t sid, std::uint8_t eid, std::uint8_t cid)
{
    const UserSlotMap& map = Processer::getInstance().userSlotMap;
    auto found = map.find(SlotKey{sid, eid, cid});
    return found != map.end() ? found->second : std::to_string(sid);
}

std::string raidCardRow(int index, const CardStaticRecord& card)
{
    std::string sub = "(select b from (select count(8), ifnull(raid_health, "
                      "0) as b from tbl_raid where cid=" +
                      std::to_string(index) + "))";
    std::string subBbu = "(select b from (select count(8), ifnull(bbu_health, "
                         "0) as b from tbl_raid where cid=" +
                         std::to_string(index) + "))";
    Values values;
    values.num(index)
        .text(card.model)
        .text(card.fw_version)
        .text(card.nv_data_version)
        .text(card.fw_pkg_build_version)
        .text(card.sn)
        .text(card.raid_levels)
        .num(card.ecc_bucket_leakrate)
        .num(card.memery_size)
        .text(card.sas_address)
        .num(card.ecc_bucket_size)
        .num(card.cache_pinned)
        .num(card.block_ssd_wt_disk_cache_change)
        .num(card.smart_mode)
        .num(card.min_strip_size)
        .num(card.max_strip_size)
        .text(card.device_interface)
        .text(card.write_policy)
        .text(card.read_policy)
        .num(card.bgi_support)
        .num(card.bgi_rate)
        .num(card.bbu_support)
        .num(card.copy_back_enable)
        .num(card.smarter_copy_back_enable)
        .num(card.jbod_enable)
        .num(card.temperature)
        .num(-1)
        .num(card.bus_id)
        .text(card.personality_mode)
        .raw(sub)
        .raw(subBbu);
    return "replace into tbl_raid (cid ,model,fw_version, "
           "nv_data_version,fw_pkg_build_version,sn,raid_levels,ecc_bucket_"
           "leakrate,memery_size, sas_address, ecc_bucket_size, "
           "cache_pinned,block_ssd_wt_disk_cache_change, smart_mode, "
           "min_strip_size,max_strip_size, device_interface,write_policy, "
           "read_policy, bgi_support,bgi_rate,bbu_support,copy_back_enable "
           ",smarter_copy_back_enable, jbod_enable, temperature, rbld, "
           "bus_id, personality_mode, raid_health,bbu_health)" +
           values.close();
}

std::string diskRow(const DiskRecord& disk)
{
    Values values;
    values.num(disk.cid)
        .num(disk.eid)
        .num(disk.sid)
        .num(disk.did)
        .text(userSlot(disk.sid, disk.eid, disk.cid))
        .text(disk.sn)
        .text(disk.dev_status)
        .text(disk.module)
        .text(disk.vendor)
        .text(disk.med)
        .text(disk.fw_version)
        .text(disk.sas_address0)
        .text(disk.sas_address1)
        .num(disk.size)
        .num(disk.SeSz)
        .num(disk.speed)
        .num(disk.link_speed)
        .num(disk.rotation_rate)
        .text(disk.interface)
        .num(disk.locate_status)
        .num(disk.rebuild_status)
        .num(disk.media_err)
        .num(disk.prefail_count)
        .num(disk.other_err)
        .text(disk.hotspare_type)
        .num(disk.patrol_progress)
        .num(disk.rebuild_process)
        .num(disk.temperature)
        .num(disk.remainhours);
    return "replace into tbl_raid_hdd_info_tmp (cid, eid, sid, did, "
           "user_slot,sn,dev_status,module,vendor, "
           "med,fw_version,sas_address0,sas_address1, size, SeSz, speed "
           ",link_speed, rotation_rate, interface, "
           "locate_status,rebuild_status, media_err, prefail_count,other_err, "
           "hotspare_type, patrol_progress, rebuild_process, temperature, "
           "remainhours)" +
           values.close();
}

std::string driveRow(int cid, const LogicalDriveRecord& drive)
{
    Values values;
    values.num(cid)
        .num(drive.vid)
        .num(drive.raid_type)
        .num(drive.dgid)
        .num(drive.isSSCD)
        .num(drive.hdd_cnt)
        .num(drive.size)
        .num(drive.strip_size)
        .num(drive.freeSize)
        .text(drive.state)
        .text(drive.initstate)
        .text(drive.name)
        .num(drive.current_write_policy)
        .num(drive.current_read_policy)
        .num(drive.current_io_policy)
        .num(drive.default_write_policy)
        .num(drive.default_read_policy)
        .num(drive.default_io_policy)
        .num(drive.access_policy)
        .num(drive.disk_cache_policy)
        .num(drive.bgi_state)
        .num(drive.cc_progress)
        .num(drive.bgi_progress)
        .num(drive.fgi_progress);
    return "INSERT INTO tbl_array_info (cid, vid ,raid_type, dgid, isSSCD, "
           "hdd_cnt,size,strip_size,freeSize,state,initstate,name,current_"
           "write_policy, current_read_policy, current_io_policy, "
           "default_write_policy, default_read_policy, "
           "default_io_policy,access_policy,disk_cache_policy,bgi_state,cc_"
           "progress,bgi_progress,fgi_progress)" +
           values.close();
}

std::string memberRow(int cid, const LogicalDriveRecord& drive,
                      const ArrayMember& member)
{
    Values values;
    values.num(cid)
        .num(drive.vid)
        .num(member.eid)
        .num(member.sid)
        .text(userSlot(static_cast<std::uint8_t>(member.sid),
                       static_cast<std::uint8_t>(member.eid),
                       static_cast<std::uint8_t>(cid)));
    return "INSERT INTO tbl_array_hdd_info (cid, vid ,eid, sid, user_slot) " +
           values.close();
}

std::string bbuRow(int index, const BbuRecord& bbu)
{
    Values values;
    values.num(index)
        .text(bbu.batteryType)
        .num(bbu.present)
        .num(bbu.voltage)
        .num(bbu.temperature);
    return "INSERT INTO tbl_bbu (cid, batteryType, present, voltage, "
           "temperature)" +
           values.close();
}

std::string smartRow(const SmartRecord& smart)
{
    Values values;
    values.num(smart.cid)
        .num(smart.eid)
        .num(smart.bus_id)
        .num(smart.did)
        .num(smart.id)
        .num(smart.value)
        .num(smart.worst)
        .num(smart.thresh)
        .num((smart.flags >> 6) & 0x3)
        .num((smart.flags >> 4) & 0x3)
        .num(smart.flags & 0xf)
        .num(smart.raw_value);
    return "replace into tbl_smart_raid_info (cid, eid, bus_id, did, id, "
           "value,worst, thresh, type, updt, whfailed,raw_value)" +
           values.close();
}

std::string hbaCardRow(int index, const HbaCardRecord& card)
{
    Values values;
    values.num(index)
        .text(card.model)
        .text(card.fw_version)
        .text(card.sn)
        .text(card.sas_address)
        .num(card.vendorId)
        .num(card.devId)
        .num(card.subVendorId)
        .num(card.subDevId)
        .text(card.device_interface)
        .text(card.nv_data_version)
        .text(card.bios_version)
        .text(card.fw_pkg_build_version)
        .num(card.bbu_support)
        .num(card.temperature);
    return "INSERT INTO tbl_hba_card_basic_info (cid, model, fw_version, sn, "
           "sas_address,vendorId, devId, subVendorId, subDevId, "
           "device_interface, nv_data_version, bios_version, "
           "fw_pkg_build_version, bbu_support, temperature)" +
           values.close();
}

// One statement of a writer: the failure is reported once per flag.
bool run(const std::string& statement, ReportedOnce& flag,
         const char* failFormat = "exec sql fail sql %s , ret %d\n\n")
{
    int result = execSql(statement);
    if (result != 0)
    {
        if (flag.fail())
        {
            const std::string format = std::string("[%s:%d] ") + failFormat;
            tarnel_syslog(logPriority, format.c_str(), __FILE_NAME__, __LINE__,
                          statement.c_str(), result);
        }
        return false;
    }
    return true;
}

// Length of the valid UTF-8 character at the start of `text` as D-Bus
// accepts it (no overlong forms, surrogates, noncharacters or code points
// above U+10FFFF); 0 when it is not one.
std::size_t utf8Length(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80)
    {
        return 1;
    }
    if ((lead & 0xe0) == 0xc0)
    {
        length = 2;
        point = lead & 0x1f;
    }
    else if ((lead & 0xf0) == 0xe0)
    {
        length = 3;
        point = lead & 0x0f;
    }
    else if ((lead & 0xf8) == 0xf0)
    {
        length = 4;
        point = lead & 0x07;
    }
    else
    {
        return 0;
    }
    if (text.size() < length)
    {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i)
    {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80)
        {
            return 0;
        }
        point = (point << 6) | (next & 0x3f);
    }
    const std::size_t shortest = point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
    const bool valid = point >= 0x80 && shortest == length &&
                       point < 0x110000 && (point & 0xfffff800) != 0xd800 &&
                       !(point >= 0xfdd0 && point <= 0xfdef) &&
                       (point & 0xfffe) != 0xfffe;
    return valid ? length : 0;
}

} // namespace

std::string sqlText(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    while (!text.empty())
    {
        const std::size_t length = utf8Length(text);
        if (length == 0)
        {
            // D-Bus carries only UTF-8: a statement holding another byte
            // could never be sent, and its section never stored.
            quoted += '?';
            text.remove_prefix(1);
            continue;
        }
        if (text[0] == '\'')
        {
            quoted += '\'';
        }
        quoted.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    quoted += '\'';
    return quoted;
}

int execSql(const std::string& statement)
{
    ++callCount;
    int result = dataCenter().exec(statement);
    if (result == execSqlErrorReply || result == execSqlBusFailure)
    {
        Processer::getInstance().clearStoredCopies();
    }
    return result;
}

std::uint64_t execSqlCalls()
{
    return callCount.load();
}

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
    for (const char* statement : {createArrayHdd, createBbu, createSmart})
    {
        if (int r = create(statement); r != 0)
        {
            return r;
        }
    }
    return 0;
}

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

int updateCardBasic(int count)
{
    static ReportedOnce flag;
    Values values;
    values.num(1).num(count).text(Processer::getInstance().cardTypeName);
    std::string statement =
        "replace into tbl_general_info (id ,card_cnt, card_type) " +
        values.close();
    int result = execSql(statement);
    if (result != 0)
    {
        RAID_FAIL_ONCE(flag, "exec sql fail, sql %s!, ret %d\n\n",
                       statement.c_str(), result);
        return result;
    }
    RAID_RECOVER(flag, "exec updateCardBasic sql recovery\n");
    return 0;
}

int updateRaidCardInfo(const RaidShowSection& section)
{
    static ReportedOnce flag;
    int count = clampCount(section.count, maxCards, "raid_show count");
    for (int i = 0; i < count; ++i)
    {
        std::string statement = raidCardRow(i, section.cards[i]);
        int result = execSql(statement);
        if (result == 0)
        {
            continue;
        }
        RAID_FAIL_ONCE(flag, "exec sql fail, sql %s!, ret %d\n",
                       statement.c_str(), result);
        // The tables may be gone with a restart of the database service.
        result |= create(createRaid);
        result |= create(createGeneral);
        result |= create(createHdd);
        result |= creatArrayTbl();
        result |= create(createArrayHdd);
        result |= create(createBbu);
        return result;
    }
    RAID_RECOVER(flag, "exec updateRaidCardInfo sql recovery\n");
    return 0;
}

int clearTable(const char* table)
{
    static ReportedOnce flag;
    int result = execSql(std::string("delete from ") + table + ";");
    if (result != 0)
    {
        RAID_FAIL_ONCE(flag, "clear table %s failed!\n", table);
        return result;
    }
    RAID_RECOVER(flag, "exec clearTable recovery\n");
    return 0;
}

int updateRaidDiskInfo(const DiskSection& section)
{
    static ReportedOnce flag;
    create(createHddTmp);
    // A build that stopped half-way left rows behind.
    if (int result = clearTable("tbl_raid_hdd_info_tmp"); result != 0)
    {
        return result;
    }
    int failed = 0;
    forEachPresentDisk(section, [&](const DiskRecord& disk) {
        std::string statement = diskRow(disk);
        failed = execSql(statement);
        if (failed != 0)
        {
            RAID_FAIL_ONCE(flag, "exec sql fail sql %s!, ret %d\n\n",
                           statement.c_str(), failed);
        }
        return failed == 0;
    });
    if (failed != 0)
    {
        return failed;
    }
    const char* drop = "drop table tbl_raid_hdd_info;";
    if (int result = execSql(drop); result != 0)
    {
        // Already gone when an earlier rename failed; the rename decides.
        RAID_LOG("exec sql fail sql %s , ret %d\n\n", drop, result);
    }
    const char* rename =
        "alter table tbl_raid_hdd_info_tmp rename to tbl_raid_hdd_info;";
    if (int result = execSql(rename); result != 0)
    {
        RAID_LOG("exec sql fail sql %s , ret %d\n\n", rename, result);
        return result;
    }
    RAID_RECOVER(flag, "exec updateRaidDiskInfo sql recovery\n");
    return 0;
}

void raidClearAllData()
{
    static ReportedOnce flag;
    const Processer& processer = Processer::getInstance();
    if (processer.cardClass == cardClassRaid)
    {
        RAID_PRINT("raidClearAllData--------------------\n\n");
        for (const char* table :
             {"tbl_raid", "tbl_bbu", "tbl_raid_hdd_info", "tbl_array_hdd_info",
              "tbl_array_info", "tbl_smart_raid_info", "tbl_general_info"})
        {
            clearTable(table);
        }
    }
    else if (processer.cardClass == cardClassHba)
    {
        RAID_PRINT("hbalearAllData--------------------\n\n");
        for (const char* table : {"tbl_hba_card_basic_info",
                                  "tbl_raid_hdd_info", "tbl_general_info"})
        {
            clearTable(table);
        }
    }
    else
    {
        RAID_FAIL_ONCE(flag,
                       "clear table card type is not supportted, getted type "
                       "is %s\n",
                       processer.cardTypeName.c_str());
        return;
    }
    RAID_RECOVER(flag,
                 "clear table card type is not supportted fail recovery\n");
}

void raidHandleRaidShowInfo(RaidCardData& data)
{
    RAID_PRINT("raidHandleRaidShowInfo--------------------\n\n");
    if (updateRaidCardInfo(data.raid_show) == 0 &&
        updateCardBasic(
            clampCount(data.raid_show.count, maxCards, "raid_show count")) == 0)
    {
        data.raid_show.state = stateWritten;
    }
}

void raidHandleRaidDynamicInfo(RaidCardData& data)
{
    static ReportedOnce flag;
    RAID_PRINT("raidHandleRaidDynamicInfo--------------------\n\n");
    int count =
        clampCount(data.raid_dynamic.count, maxCards, "raid_dynamic count");
    for (int i = 0; i < count; ++i)
    {
        const CardDynamicRecord& card = data.raid_dynamic.cards[i];
        std::string statement =
            "UPDATE tbl_raid SET raid_health=" +
            std::to_string(card.raid_health) +
            ",bbu_health=" + std::to_string(card.bbu_health) +
            " where cid=" + std::to_string(i) + ";";
        if (!run(statement, flag))
        {
            return;
        }
    }
    RAID_RECOVER(flag, "exec raidHandleRaidDynamicInfo sql recovery\n");
    data.raid_dynamic.state = stateWritten;
}

void raidHandleDiskArrayInfo(RaidCardData& data)
{
    static ReportedOnce driveFlag;
    static ReportedOnce memberFlag;
    RAID_PRINT("raidHandleDiskArrayInfo--------------------\n\n");
    if (clearTable("tbl_array_info") != 0 ||
        clearTable("tbl_array_hdd_info") != 0)
    {
        return;
    }
    bool written = forEachDrive(
        data.array_data, [&](int cid, const LogicalDriveRecord& drive) {
            if (!run(driveRow(cid, drive), driveFlag))
            {
                return false;
            }
            RAID_RECOVER(driveFlag,
                         "exec insert tbl_array_info sql recovery\n");
            int members =
                clampCount(drive.hdd_cnt < 0 ? 0u : unsigned(drive.hdd_cnt),
                           maxMembersPerDrive, "logical drive member count");
            for (int m = 0; m < members; ++m)
            {
                if (!run(memberRow(cid, drive, drive.members[m]), memberFlag))
                {
                    return false;
                }
            }
            RAID_RECOVER(memberFlag,
                         "exec insert tbl_array_hdd_info sql recovery\n");
            return true;
        });
    if (!written)
    {
        return;
    }
    data.array_data.state = stateWritten;
}

void raidHandleRaidDiskInfo(RaidCardData& data)
{
    RAID_PRINT("raidHandleRaidDiskInfo--------------------\n\n");
    if (updateRaidDiskInfo(data.raid_hdd_data) == 0)
    {
        data.raid_hdd_data.state = stateWritten;
    }
}

void raidHandleBbuInfo(RaidCardData& data)
{
    static ReportedOnce flag;
    RAID_PRINT("raidHandleBbuInfo--------------------\n\n");
    if (clearTable("tbl_bbu") != 0)
    {
        return;
    }
    int count = clampCount(data.bbu_data.count, maxBbus, "bbu_data count");
    for (int i = 0; i < count; ++i)
    {
        if (!run(bbuRow(i, data.bbu_data.bbus[i]), flag))
        {
            return;
        }
    }
    RAID_RECOVER(flag, "exec updateRaidCardInfo sql recovery\n");
    data.bbu_data.state = stateWritten;
}

void raidHandleRaidSmartInfo(RaidCardData& data)
{
    static ReportedOnce flag;
    RAID_PRINT("raidHandleRaidSmartInfo--------------------\n\n");
    if (clearTable("tbl_smart_raid_info") != 0)
    {
        return;
    }
    int count = clampCount(data.raid_disk_smart_data.count, maxSmartRecords,
                           "SMART record count");
    for (int i = 0; i < count; ++i)
    {
        const SmartRecord& smart = data.raid_disk_smart_data.records[i];
        if (smart.id == 0)
        {
            continue;
        }
        if (!run(smartRow(smart), flag, "exec sql fail sql %s!, ret %d\n\n"))
        {
            return;
        }
    }
    RAID_RECOVER(flag, "exec updateRaidSmartInfo sql recovery\n");
    data.raid_disk_smart_data.state = stateWritten;
}

void hbaHandleCardBasicInfo(HbaCardData& data)
{
    static ReportedOnce flag;
    RAID_PRINT("hbaHandleCardBasicInfo--------------------\n\n");
    int count = clampCount(data.hba_card.count, maxCards, "HBA card count");
    if (updateCardBasic(count) != 0)
    {
        return;
    }
    RAID_PRINT("updateHbaCardBasicInfo--------------------\n\n");
    if (clearTable("tbl_hba_card_basic_info") != 0)
    {
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        if (!run(hbaCardRow(i, data.hba_card.cards[i]), flag))
        {
            return;
        }
    }
    RAID_RECOVER(flag, "exec updateHbaCardBasicInfo sql recovery\n");
    data.hba_card.state = stateWritten;
}

void hbaHandleRaidDiskInfo(HbaCardData& data)
{
    RAID_PRINT("hbaHandleRaidDiskInfo--------------------\n\n");
    if (updateRaidDiskInfo(data.hba_hdd_data) == 0)
    {
        data.hba_hdd_data.state = stateWritten;
    }
}

} // namespace tarnel::arrayd
