// The card data records a RAID vendor library fills section by section: the
// interface between the RAID manager (arrayd), which owns the records and
// hands each getter a pointer to one section, and the libraries it loads
// with dlopen (the card makers' and the simulated ones in sim/raidvendor).
// Layouts are fixed (little-endian, offsets asserted below): the vendor
// libraries are built against the same byte positions. A library fills a
// section's count and records; its `state` and `crc` are the manager's own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel::arrayd
{

// These lengths fix every array size in the layout below. Changing any of them moves the asserted
// offsets.
inline constexpr int maxCards = 2;
inline constexpr int maxDisksPerCard = 128;
inline constexpr int maxDrivesPerCard = 40;
inline constexpr int maxMembersPerDrive = 40;
inline constexpr int maxBbus = 2;
// 4608 records of 16 bytes take 73728 bytes. Starting at 93452, the records end at 167180, where
// the SMART crc sits.
inline constexpr int maxSmartRecords = 4608;

// The text fields have fixed widths. The seven fields before ecc_bucket_leakrate total
// 32+20+20+32+20+24+32 = 180, which is its asserted offset.
struct CardStaticRecord
{
    char model[32];
    char fw_version[20];
    char nv_data_version[20];
    char personality_mode[32];
    char fw_pkg_build_version[20];
    char sn[24];
    char raid_levels[32];
    std::int32_t ecc_bucket_leakrate;
    std::int32_t memery_size;
    char sas_address[20];
    // These four bytes fill 208 to 211, so min_strip_size starts at 212 with 4-byte alignment and
    // no padding.
    std::uint8_t ecc_bucket_size;
    std::uint8_t cache_pinned;
    std::uint8_t block_ssd_wt_disk_cache_change;
    std::uint8_t smart_mode;
    std::int32_t min_strip_size;
    std::int32_t max_strip_size;
    char device_interface[16];
    // write_policy takes 236 to 250 and read_policy 251 to 265. The four byte fields after them
    // end at 269, so bus_id lands at 270 with 2-byte alignment.
    char write_policy[15];
    char read_policy[15];
    std::uint8_t bgi_support;
    std::uint8_t bgi_rate;
    std::uint8_t bbu_support;
    std::uint8_t reserved1;
    std::uint16_t bus_id;
    std::uint16_t temperature;
    std::uint8_t reserved2[2];
    std::uint8_t copy_back_enable;
    std::uint8_t smarter_copy_back_enable;
    std::uint8_t jbod_enable;
    // copy_back_enable sits at 276. The three flag bytes plus these 21 bytes end the record at
    // 300, a multiple of its 4-byte alignment.
    std::uint8_t reserved3[21];
};

// The record is 10 bytes with 2-byte alignment, so two cards take 20 bytes. That places
// raid_dynamic.crc at 612 + 20 = 632.
struct CardDynamicRecord
{
    std::uint16_t
        counter; // reserved for the libraries (the test data counts here)
    std::uint8_t reserved1[2];
    std::int16_t raid_health;
    std::int16_t bbu_health;
    std::uint8_t reserved2[2];
};

// Each of the eight text fields from sn through sas_address1 adds its width:
// 8+24+32+32+32+16+20+20+20 = 204, the offset of size.
struct DiskRecord
{
    std::uint8_t cid;
    std::uint8_t eid;
    std::uint8_t sid;
    std::uint8_t reserved1;
    std::uint16_t did;
    std::uint8_t reserved2[2];
    char sn[24];
    char dev_status[32];
    char module[32];
    char vendor[32];
    char med[16];
    char fw_version[20];
    char sas_address0[20];
    char sas_address1[20];
    std::uint16_t size;
    std::uint16_t SeSz;
    std::uint16_t speed;
    std::uint16_t link_speed;
    // The five 16-bit fields end at 214. interface takes 214 to 229, the four byte fields take 230
    // to 233, present is at 234, and media_err is 4-aligned at 236.
    std::uint16_t rotation_rate;
    char interface[16];
    std::uint8_t locate_status;
    std::uint8_t rebuild_status;
    std::uint8_t rebuild_process;
    std::uint8_t temperature;
    std::uint8_t present;
    std::uint8_t reserved3;
    std::int32_t media_err;
    std::int32_t prefail_count;
    std::int32_t other_err;
    std::uint16_t remainhours;
    char hotspare_type[18];
    // remainhours is at 248 and hotspare_type takes 250 to 267, so this field at 268 ends the
    // record at 272. A DiskBlock is therefore 4 + 128 × 272 = 34820 bytes.
    std::int32_t patrol_progress;
};

struct DiskBlock
{
    std::uint32_t diskCount; // not used by the daemon
    DiskRecord disks[maxDisksPerCard];
};

// Each member is 4 bytes with 2-byte alignment. Forty members starting at 10 end at 170, and
// reserved1 pads to 172 for the 32-bit size.
struct ArrayMember
{
    std::uint16_t eid;
    std::uint16_t sid;
};

struct LogicalDriveRecord
{
    std::int16_t vid;
    std::int16_t raid_type;
    std::int16_t dgid;
    std::int16_t isSSCD;
    std::int16_t hdd_cnt;
    ArrayMember members[maxMembersPerDrive];
    std::uint8_t reserved1[2];
    std::int32_t size;
    std::int32_t strip_size;
    std::int32_t freeSize;
    // size, strip_size and freeSize take 172 to 183, so state starts at 184. name ends at 264,
    // where the eight one-byte policy fields (reserved2 included) run to 271.
    char state[32];
    char initstate[32];
    char name[16];
    std::int8_t default_write_policy;
    std::int8_t default_read_policy;
    std::int8_t default_io_policy;
    std::int8_t current_write_policy;
    std::int8_t current_read_policy;
    std::int8_t current_io_policy;
    std::int8_t access_policy;
    std::uint8_t reserved2;
    std::int8_t disk_cache_policy;
    std::int8_t bgi_state;
    std::uint8_t reserved3[2];
    std::int32_t cc_progress;
    std::int32_t bgi_progress;
    // disk_cache_policy and bgi_state are at 272 and 273, and reserved3 pads to 276. The three
    // progress counters end the record at 288, so an ArrayBlock is 4 + 40 × 288 = 11524 bytes.
    std::int32_t fgi_progress;
};

struct ArrayBlock
{
    std::uint32_t driveCount;
    LogicalDriveRecord drives[maxDrivesPerCard];
};

// present (2 bytes) plus batteryType (34) put voltage at 36. reserved1 puts temperature at 40, and
// reserved2 pads the record to 48.
struct BbuRecord
{
    std::uint16_t present;
    char batteryType[34];
    std::uint16_t voltage;
    std::uint8_t reserved1[2];
    std::uint16_t temperature;
    std::uint8_t reserved2[6];
};

struct SmartRecord
{
    std::uint8_t cid;
    std::uint8_t eid;
    std::uint8_t bus_id;
    std::uint8_t reserved1;
    std::uint16_t did;
    std::uint8_t id;
    std::uint8_t value;
    std::uint8_t worst;
    std::uint8_t thresh;
    // For example, flags 0x5A gives whfailed = 0x5A & 0xF = 10, updt = (0x5A >> 4) & 3 = 1 and
    // type = 0x5A >> 6 = 1.
    std::uint8_t flags; // whfailed bits 0-3, updt bits 4-5, type bits 6-7
    std::uint8_t reserved2;
    std::int32_t raw_value;
};

// Five 32-byte text fields plus sn give 184, the offset of sas_address. The four IDs then take 204
// to 211, temperature is at 214, and device_interface runs from 216 to the record's end at 240.
struct HbaCardRecord
{
    char model[32];
    char fw_version[32];
    char nv_data_version[32];
    char bios_version[32];
    char fw_pkg_build_version[32];
    char sn[24];
    char sas_address[20];
    std::uint16_t vendorId;
    std::uint16_t devId;
    std::uint16_t subVendorId;
    std::uint16_t subDevId;
    std::uint8_t bbu_support;
    std::uint8_t reserved1;
    std::uint16_t temperature;
    char device_interface[24];
};

// A section is laid out as 2 + 2 bytes of header, then 2 × 300 bytes of cards, then the crc. That
// gives crc at 604 and a 608-byte section.
struct RaidShowSection
{
    std::uint16_t state;
    std::uint16_t count;
    CardStaticRecord cards[maxCards];
    std::uint32_t crc;
};

struct RaidDynamicSection
{
    std::uint16_t state;
    std::uint16_t count;
    CardDynamicRecord cards[maxCards];
    std::uint32_t crc;
};

// The 32-bit diskCount gives DiskBlock 4-byte alignment, so cards starts at offset 4. Two blocks
// take 69640 bytes, which places raid_hdd_data.crc at 636 + 4 + 69640 = 70280.
struct DiskSection
{
    std::uint16_t state;
    std::uint16_t count; // cards
    DiskBlock cards[maxCards];
    std::uint32_t crc;
};

struct ArraySection
{
    std::uint16_t state;
    std::uint16_t count; // cards
    ArrayBlock cards[maxCards];
    std::uint32_t crc;
};

// Unlike the other sections, state here is 32 bits. So count is at +4 and reserved pads bbus to +8
// (93348). Two 48-byte records then put the crc at 93444.
struct BbuSection
{
    std::uint32_t state;
    std::uint16_t count;
    std::uint8_t reserved[2];
    BbuRecord bbus[maxBbus];
    std::uint32_t crc;
};

// state here is a single byte, with reserved filling out to count at +2. Records therefore start
// at +4, at 93452.
struct SmartSection
{
    std::uint8_t state;
    std::uint8_t reserved;
    std::uint16_t count;
    SmartRecord records[maxSmartRecords];
    std::uint32_t crc;
};

// Every section size is a multiple of 4, so the sections follow one another without padding. Their
// sizes are 608, 28, 69648, 23052, 108 and 73736, which sum to 167184.
struct RaidCardData
{
    RaidShowSection raid_show;
    RaidDynamicSection raid_dynamic;
    DiskSection raid_hdd_data;
    ArraySection array_data;
    BbuSection bbu_data;
    SmartSection raid_disk_smart_data;
};

struct HbaCardSection
{
    std::uint16_t state;
    std::uint16_t count;
    HbaCardRecord cards[maxCards];
    std::uint32_t crc;
};

// hba_card is 4 + 2 × 240 + 4 = 488 bytes. The 69648-byte DiskSection follows it, for a total of
// 70136.
struct HbaCardData
{
    HbaCardSection hba_card;
    DiskSection hba_hdd_data;
};

// A compile error here means a field moved. Libraries already built against these positions would
// then read it at the wrong place.
static_assert(sizeof(CardStaticRecord) == 300);
static_assert(offsetof(CardStaticRecord, ecc_bucket_leakrate) == 180);
static_assert(offsetof(CardStaticRecord, sas_address) == 188);
static_assert(offsetof(CardStaticRecord, min_strip_size) == 212);
static_assert(offsetof(CardStaticRecord, device_interface) == 220);
static_assert(offsetof(CardStaticRecord, read_policy) == 251);
static_assert(offsetof(CardStaticRecord, bus_id) == 270);
static_assert(offsetof(CardStaticRecord, temperature) == 272);
static_assert(offsetof(CardStaticRecord, copy_back_enable) == 276);
static_assert(sizeof(CardDynamicRecord) == 10);
static_assert(offsetof(CardDynamicRecord, raid_health) == 4);
static_assert(offsetof(CardDynamicRecord, bbu_health) == 6);
static_assert(sizeof(DiskRecord) == 272);
static_assert(offsetof(DiskRecord, did) == 4);
static_assert(offsetof(DiskRecord, sn) == 8);
static_assert(offsetof(DiskRecord, size) == 204);
static_assert(offsetof(DiskRecord, interface) == 214);
static_assert(offsetof(DiskRecord, present) == 234);
static_assert(offsetof(DiskRecord, media_err) == 236);
static_assert(offsetof(DiskRecord, remainhours) == 248);
static_assert(offsetof(DiskRecord, hotspare_type) == 250);
static_assert(offsetof(DiskRecord, patrol_progress) == 268);
static_assert(sizeof(DiskBlock) == 34820);
static_assert(sizeof(LogicalDriveRecord) == 288);
static_assert(offsetof(LogicalDriveRecord, members) == 10);
static_assert(offsetof(LogicalDriveRecord, size) == 172);
static_assert(offsetof(LogicalDriveRecord, state) == 184);
static_assert(offsetof(LogicalDriveRecord, initstate) == 216);
static_assert(offsetof(LogicalDriveRecord, name) == 248);
static_assert(offsetof(LogicalDriveRecord, default_write_policy) == 264);
static_assert(offsetof(LogicalDriveRecord, disk_cache_policy) == 272);
static_assert(offsetof(LogicalDriveRecord, cc_progress) == 276);
static_assert(sizeof(ArrayBlock) == 11524);
static_assert(sizeof(BbuRecord) == 48);
static_assert(offsetof(BbuRecord, voltage) == 36);
static_assert(offsetof(BbuRecord, temperature) == 40);
static_assert(sizeof(SmartRecord) == 16);
static_assert(offsetof(SmartRecord, id) == 6);
static_assert(offsetof(SmartRecord, flags) == 10);
static_assert(offsetof(SmartRecord, raw_value) == 12);
static_assert(sizeof(HbaCardRecord) == 240);
static_assert(offsetof(HbaCardRecord, sas_address) == 184);
static_assert(offsetof(HbaCardRecord, vendorId) == 204);
static_assert(offsetof(HbaCardRecord, bbu_support) == 212);
static_assert(offsetof(HbaCardRecord, temperature) == 214);
static_assert(offsetof(HbaCardRecord, device_interface) == 216);

// The section offsets are running sums of the section sizes. For example, raid_hdd_data starts at
// 608 + 28 = 636, and array_data.crc sits at 70288 + 2 × 11524 = 93336.
static_assert(offsetof(RaidCardData, raid_show.cards) == 4);
static_assert(offsetof(RaidCardData, raid_show.crc) == 604);
static_assert(offsetof(RaidCardData, raid_dynamic) == 608);
static_assert(offsetof(RaidCardData, raid_dynamic.cards) == 612);
static_assert(offsetof(RaidCardData, raid_dynamic.crc) == 632);
static_assert(offsetof(RaidCardData, raid_hdd_data) == 636);
static_assert(offsetof(RaidCardData, raid_hdd_data.cards) == 640);
static_assert(offsetof(RaidCardData, raid_hdd_data.crc) == 70280);
static_assert(offsetof(RaidCardData, array_data) == 70284);
static_assert(offsetof(RaidCardData, array_data.cards) == 70288);
static_assert(offsetof(RaidCardData, array_data.crc) == 93336);
static_assert(offsetof(RaidCardData, bbu_data) == 93340);
static_assert(offsetof(RaidCardData, bbu_data.count) == 93344);
static_assert(offsetof(RaidCardData, bbu_data.bbus) == 93348);
static_assert(offsetof(RaidCardData, bbu_data.crc) == 93444);
static_assert(offsetof(RaidCardData, raid_disk_smart_data) == 93448);
static_assert(offsetof(RaidCardData, raid_disk_smart_data.count) == 93450);
static_assert(offsetof(RaidCardData, raid_disk_smart_data.records) == 93452);
static_assert(offsetof(RaidCardData, raid_disk_smart_data.crc) == 167180);
static_assert(sizeof(RaidCardData) == 167184);
static_assert(offsetof(HbaCardData, hba_card.cards) == 4);
static_assert(offsetof(HbaCardData, hba_card.crc) == 484);
static_assert(offsetof(HbaCardData, hba_hdd_data) == 488);
static_assert(offsetof(HbaCardData, hba_hdd_data.cards) == 492);
static_assert(offsetof(HbaCardData, hba_hdd_data.crc) == 70132);
static_assert(sizeof(HbaCardData) == 70136);

} // namespace tarnel::arrayd
