// The statements that insert one row each, built whole from a record of the
// card: numbers in decimal, texts quoted.
#include "raid_rows.hpp"

#include "raid_processer.hpp"
#include "tarnel/dbus_text.h"

#include <string>

namespace tarnel::arrayd
{

namespace
{

// The values of one VALUES(...) list: integers in decimal, texts quoted.
class Values
{
public:
    // Decimal through std::to_string, so negative values keep their sign, for example -1 becomes
    // "-1".
    Values& num(long long value)
    {
        separate();
        text_ += std::to_string(value);
        return *this;
    }
    // The field is bound as an array reference, so its size N comes from its type and reaches
    // fieldText.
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
    // Unquoted SQL, used only for the health subqueries of raidCardRow.
    Values& raw(std::string_view sql)
    {
        separate();
        text_ += sql;
        return *this;
    }
    // For example, num(1).num(2).text("a") closes to "VALUES(1,2,'a');".
    std::string close() const
    {
        return "VALUES(" + text_ + ");";
    }

private:
    // A comma goes before every value except the first, so the list never starts or ends with one.
    void separate()
    {
        if (!text_.empty())
        {
            text_ += ',';
        }
    }
    std::string text_;
};

// The user-slot label of a disk: the map's, else the decimal slot id.
std::string userSlot(std::uint8_t sid, std::uint8_t eid, std::uint8_t cid)
{
    // The singleton's map is read directly, so each row carries whatever labels the map holds when
    // the row is built.
    const UserSlotMap& map = Processer::getInstance().userSlotMap;
    auto found = map.find(SlotKey{sid, eid, cid});
    // A disk with sid 7 and no entry for (7, eid, cid) gets the label "7".
    return found != map.end() ? found->second : std::to_string(sid);
}

} // namespace

std::string sqlText(std::string_view text)
{
    std::string quoted;
    // Room for the text and its two quotes; doubled quotes may still make the string grow.
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    while (!text.empty())
    {
        const std::size_t length =
            tarnel_utf8_char_length(text.data(), text.size());
        if (length == 0)
        {
            // D-Bus carries only UTF-8: a statement holding another byte
            // could never be sent, and its section never stored.
            quoted += '?';
            text.remove_prefix(1);
            continue;
        }
        // Only a one-byte character can be a quote, and it is doubled, so it's becomes 'it''s'.
        if (text[0] == '\'')
        {
            quoted += '\'';
        }
        // A valid multi-byte character is copied whole, never split.
        quoted.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    quoted += '\'';
    return quoted;
}

std::string generalInfoRow(int count, const std::string& cardType)
{
    Values values;
    // The id is always 1 and the statement is a replace, so the table keeps a single row that is
    // overwritten each time.
    values.num(1).num(count).text(cardType);
    return "replace into tbl_general_info (id ,card_cnt, card_type) " +
           values.close();
}

std::string raidCardRow(int index, const CardStaticRecord& card)
{
    // count(8) turns the inner select into an aggregate that yields one row even when tbl_raid has
    // no row for this cid. In that case ifnull turns the missing health into 0; otherwise the
    // value of the current row is carried into the new one.
    std::string sub = "(select b from (select count(8), ifnull(raid_health, "
                      "0) as b from tbl_raid where cid=" +
                      std::to_string(index) + "))";
    std::string subBbu = "(select b from (select count(8), ifnull(bbu_health, "
                         "0) as b from tbl_raid where cid=" +
                         std::to_string(index) + "))";
    Values values;
    // These values must match the column list of the statement below one for one. rbld is always
    // -1, and the two health columns come from the subqueries above.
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
    // The user-slot label comes from the map keyed by (sid, eid, cid), with sid as the fallback.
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
    // cid comes from the caller, not from the record, and vid ties the drive to its member rows.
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
    // The ids are narrowed to 8 bits only for the label lookup, while the columns keep the full
    // values. For example, sid 260 is stored as 260 but looked up as 4.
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
    // `index` fills the cid column.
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
    // flags is split into three columns: bits 7-6 give type, bits 5-4 give updt, and bits 3-0 give
    // whfailed. For example, flags 0xD3 gives type 3, updt 1 and whfailed 3.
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
    // The PCI ids are written as decimal numbers and the texts are quoted, in the same order as
    // the column list below.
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

} // namespace tarnel::arrayd
