#include "raid_card_switch.hpp"

#include "raid_libs.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "tarnel/root_path.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/file.h>

namespace tarnel::arrayd
{

namespace
{

// Calls the holder's entry on one section; 0 without a holder or entry.
int forward(SectionEntry raid_libbase_t::*entry, void* section)
{
    std::shared_ptr<raid_libbase_t> holder = Processer::getInstance().libHolder;
    if (!holder || (*holder.*entry) == nullptr)
    {
        return 0;
    }
    return (*holder.*entry)(section);
}

template <std::size_t N>
void setText(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

// The test data refuses to run while anyone holds the library lock.
bool libraryLockBusy(const char* operation)
{
    FILE* file = std::fopen(rootPath("/var/storelib_lock").c_str(), "r+b");
    if (file == nullptr)
    {
        return false;
    }
    bool busy = flock(fileno(file), LOCK_EX | LOCK_NB) != 0;
    std::fclose(file);
    if (busy)
    {
        RAID_PRINT("%s raid set running\n\n", operation);
    }
    return busy;
}

constexpr int lockBusyResult = -5;

} // namespace

int LsiGetDataOperation::getRaidCardBasicInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_raid_info_static, &data->raid_show);
}
int LsiGetDataOperation::getRaidCardDynamicShowInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_raid_info_dynamic, &data->raid_dynamic);
}
int LsiGetDataOperation::getRaidDiskInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_hdd_info, &data->raid_hdd_data);
}
int LsiGetDataOperation::getRaidDiskArrayInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_array_info, &data->array_data);
}
int LsiGetDataOperation::getRaidBbuInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_bbu_info, &data->bbu_data);
}
int LsiGetDataOperation::getRaidDiskSmartInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_smart_info,
                   &data->raid_disk_smart_data);
}

int VrcGetDataOperation::getRaidCardBasicInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_raid_info_static, &data->raid_show);
}
int VrcGetDataOperation::getRaidCardDynamicShowInfo(RaidCardData*)
{
    return 0;
}
int VrcGetDataOperation::getRaidDiskInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_hdd_info, &data->raid_hdd_data);
}
int VrcGetDataOperation::getRaidDiskArrayInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_array_info, &data->array_data);
}
int VrcGetDataOperation::getRaidBbuInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_bbu_info, &data->bbu_data);
}
int VrcGetDataOperation::getRaidDiskSmartInfo(RaidCardData*)
{
    return 0;
}

int SssnicGetDataOperation::getRaidCardBasicInfo(RaidCardData* data)
{
    RAID_PRINT("get SssnicGetDataOperation getRaidCardBasicInfo "
               "-----------------------\n\n");
    return forward(&raid_libbase_t::get_raid_info_static, &data->raid_show);
}
int SssnicGetDataOperation::getRaidCardDynamicShowInfo(RaidCardData*)
{
    RAID_PRINT("get SssnicGetDataOperation getRaidCardDynamicShowInfo "
               "-----------------------\n\n");
    return 0;
}
int SssnicGetDataOperation::getRaidDiskInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_hdd_info, &data->raid_hdd_data);
}
int SssnicGetDataOperation::getRaidDiskArrayInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_array_info, &data->array_data);
}
int SssnicGetDataOperation::getRaidBbuInfo(RaidCardData* data)
{
    return forward(&raid_libbase_t::get_bbu_info, &data->bbu_data);
}
int SssnicGetDataOperation::getRaidDiskSmartInfo(RaidCardData*)
{
    return 0;
}

int RaidTestGetDataOperation::getRaidCardBasicInfo(RaidCardData* data)
{
    if (libraryLockBusy("getRaidCardBasicInfo"))
    {
        return lockBusyResult;
    }
    data->raid_show.count = 1;
    CardStaticRecord& card = data->raid_show.cards[0];
    setText(card.model, "AVAGO MegaRAID SAS9361-8i");
    setText(card.fw_version, "4.680.00-8274");
    setText(card.nv_data_version, "3.1705.00-0005");
    setText(card.fw_pkg_build_version, "24.21.0-0017");
    setText(card.sn, "500605b00f2d5580");
    card.ecc_bucket_leakrate = 24;
    card.memery_size = 512;
    card.ecc_bucket_size = 15;
    card.min_strip_size = 32;
    card.max_strip_size = 1024;
    setText(card.device_interface, "SAS-12G");
    card.bgi_rate = 40;
    card.copy_back_enable = 1;
    card.smarter_copy_back_enable = 1;
    card.jbod_enable = 1;
    return 0;
}

int RaidTestGetDataOperation::getRaidCardDynamicShowInfo(RaidCardData* data)
{
    static std::uint16_t counter = 20;
    if (libraryLockBusy("getRaidCardDynamicShowInfo"))
    {
        return lockBusyResult;
    }
    data->raid_dynamic.count = 1;
    data->raid_dynamic.cards[0].counter = counter++;
    data->raid_dynamic.cards[0].reserved1[0] = 1;
    return 0;
}

int RaidTestGetDataOperation::getRaidDiskInfo(RaidCardData* data)
{
    if (libraryLockBusy("getRaidDiskInfo"))
    {
        return lockBusyResult;
    }
    data->raid_hdd_data.count = 1;
    DiskBlock& block = data->raid_hdd_data.cards[0];
    block.diskCount = 10;
    struct Row
    {
        int index;
        const char* status;
        std::uint8_t rebuildStatus;
        std::uint8_t rebuildProcess;
    };
    for (const Row& row :
         {Row{2, "UBad", 1, 16}, Row{3, "UGood", 0, 16}, Row{5, "UGood", 0, 0}})
    {
        DiskRecord& disk = block.disks[row.index];
        disk.cid = 0;
        disk.eid = 8;
        disk.sid = static_cast<std::uint8_t>(row.index);
        disk.did = 16;
        setText(disk.sn, "WD-WMC6N0MAKWN9");
        setText(disk.dev_status, row.status);
        setText(disk.med, "HDD");
        setText(disk.fw_version, "WH05");
        setText(disk.sas_address0, "0x5001c45028855483");
        disk.size = 1860;
        disk.SeSz = 512;
        setText(disk.interface, "WD2004FBYZ-23YC");
        disk.rebuild_status = row.rebuildStatus;
        disk.rebuild_process = row.rebuildProcess;
        disk.temperature = 16;
        disk.present = 1;
    }
    return 0;
}

int RaidTestGetDataOperation::getRaidDiskArrayInfo(RaidCardData* data)
{
    if (libraryLockBusy("getRaidDiskArrayInfo"))
    {
        return lockBusyResult;
    }
    data->array_data.count = 1;
    ArrayBlock& block = data->array_data.cards[0];
    block.driveCount = 1;
    LogicalDriveRecord& drive = block.drives[0];
    drive.vid = 10;
    drive.raid_type = 5;
    drive.dgid = 0;
    drive.hdd_cnt = 1;
    drive.members[0] = {8, 5};
    drive.size = 256;
    drive.strip_size = 256;
    setText(drive.state, "Optl");
    return 0;
}

int RaidTestGetDataOperation::getRaidBbuInfo(RaidCardData* data)
{
    if (libraryLockBusy("getRaidBbuInfo"))
    {
        return lockBusyResult;
    }
    BbuRecord& bbu = data->bbu_data.bbus[0];
    bbu.present = 1;
    const std::uint32_t one = 1;
    std::memcpy(&bbu.reserved2[2], &one, sizeof one); // byte 44 of the record
    return 0;
}

int RaidTestGetDataOperation::getRaidDiskSmartInfo(RaidCardData*)
{
    return 0;
}

int LsiHbaGetDataOperation::getHbaCardInfo(HbaCardData* data)
{
    RAID_PRINT("HBA card DATA GET start-------------------\n\n");
    data->hba_card.count = 1;
    int result = forward(&raid_libbase_t::get_hba_info_static, &data->hba_card);
    RAID_PRINT("HBA DATA GET end-------------------\n\n");
    return result;
}

int LsiHbaGetDataOperation::getHbaDiskInfo(HbaCardData* data)
{
    RAID_PRINT("HBA hdd DATA GET start-------------------\n\n");
    int result = forward(&raid_libbase_t::get_hdd_info, &data->hba_hdd_data);
    RAID_PRINT("HBA hdd DATA GET end-------------------\n\n");
    return result;
}

int LsiHbaGetDataOperation::detectHbaCard(HbaCardData*)
{
    return 0;
}

int HbaTestGetDataOperation::getHbaCardInfo(HbaCardData* data)
{
    RAID_PRINT("HBA DATA GET -------------------\n\n");
    data->hba_card.count = 1;
    setText(data->hba_card.cards[0].sn, "HBA-WMC6N0MAKWN9");
    return 0;
}

int HbaTestGetDataOperation::getHbaDiskInfo(HbaCardData*)
{
    RAID_PRINT("getHbaDiskInfo ok-----------\n\n");
    return 0;
}

int HbaTestGetDataOperation::detectHbaCard(HbaCardData*)
{
    RAID_PRINT("detectHbaCard ok-----------\n\n");
    return 0;
}

PlatSwitch& PlatSwitch::getInstance()
{
    static PlatSwitch instance;
    return instance;
}

bool PlatSwitch::init()
{
    RAID_PRINT("PlatSwitch::init start...\n");
    if (raid || hba)
    {
        return true;
    }
    const Processer& processer = Processer::getInstance();
    const std::string& name = processer.cardTypeName;
    const std::uint8_t code = processer.cardCode;
    if (name == "RAID-Test" && code == 1)
    {
        raid = std::make_shared<RaidTestGetDataOperation>();
        hba.reset();
    }
    else if (name == "HBA-Test" && code == 0x11)
    {
        raid.reset();
        hba = std::make_shared<HbaTestGetDataOperation>();
    }
    else if (name == "RAID-LSI" && code == cardCodeRaidLsi)
    {
        RAID_PRINT("get RAID-LSI -----------------------\n\n");
        raid = std::make_shared<LsiGetDataOperation>();
        hba.reset();
    }
    else if (name == "HBA-LSI" && code == cardCodeHbaLsi)
    {
        RAID_PRINT("get HBA-LSI -----------------------\n\n");
        raid.reset();
        RAID_PRINT("new LsiHbaGetDataOperation -----------------------\n\n");
        hba = std::make_shared<LsiHbaGetDataOperation>();
    }
    else if (name == "RAID-VRC" && code == cardCodeRaidVrc)
    {
        RAID_PRINT("get RAID-VRC -----------------------\n\n");
        raid = std::make_shared<VrcGetDataOperation>();
        hba.reset();
    }
    else if (name == "RAID-sssnic" && code == cardCodeRaidSssnic)
    {
        RAID_PRINT("get RAID-sssnic -----------------------\n\n");
        raid = std::make_shared<SssnicGetDataOperation>();
        hba.reset();
    }
    else
    {
        RAID_LOG("raid card is not supportted, palt is %s\n", name.c_str());
        return false;
    }
    return true;
}

} // namespace tarnel::arrayd
