/*
 * Implements the per-card data operations and the PlatSwitch singleton that picks one of them.
 * Each getter hands one member of the caller's RaidCardData or HbaCardData to the matching entry
 * of the library holder kept by Processer, through forward. A card kind without a section returns
 * 0 without touching it. PlatSwitch::init reads Processer's card type name and code, so those must
 * be set before it runs; it creates the operation object that later collection calls go through.
 */
#include "raid_card_switch.hpp"

#include "raid_libs.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"

#include <cstdio>
#include <string>

namespace tarnel::arrayd
{

namespace
{

// Calls the holder's entry on one section; 0 without a holder or entry.
int forward(SectionEntry raid_libbase_t::*entry, void* section)
{
    // Taking a shared_ptr of its own keeps the library object alive for the whole call.
    std::shared_ptr<raid_libbase_t> holder = Processer::getInstance().libHolder;
    // holder.*entry reads the entry that the member pointer selects. An empty holder or an unset
    // entry gives the same 0 that the Vrc and Sssnic stubs return, so a caller sees no difference
    // between them.
    if (!holder || (*holder.*entry) == nullptr)
    {
        return 0;
    }
    // The section goes through as an untyped pointer, so the entry must expect the layout of the
    // member its caller chose: get_hdd_info gets raid_hdd_data from the RAID getters and
    // hba_hdd_data from the HBA one.
    return (*holder.*entry)(section);
}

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
// Vrc cards fill no dynamic section: raid_dynamic keeps whatever the caller left in it.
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
// SMART data is not read for Vrc cards; raid_disk_smart_data is left untouched.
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
// Logs the call but, like the Vrc version, leaves raid_dynamic as it was.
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

int LsiHbaGetDataOperation::getHbaCardInfo(HbaCardData* data)
{
    RAID_PRINT("HBA card DATA GET start-------------------\n\n");
    // The section's count is set to one card before the library fills hba_card, whatever the
    // struct held before.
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

// No detection happens here: the data is left untouched and 0 is returned.
int LsiHbaGetDataOperation::detectHbaCard(HbaCardData*)
{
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
    // Once either pointer is set, later calls keep the first choice and return true without
    // reading Processer again.
    if (raid || hba)
    {
        return true;
    }
    const Processer& processer = Processer::getInstance();
    const std::string& name = processer.cardTypeName;
    const std::uint8_t code = processer.cardCode;
    // Both the name and the code must match. For example, "RAID-LSI" given with cardCodeHbaLsi
    // matches no branch and ends in the unsupported case.
    if (name == "RAID-LSI" && code == cardCodeRaidLsi)
    {
        RAID_PRINT("get RAID-LSI -----------------------\n\n");
        raid = std::make_shared<LsiGetDataOperation>();
        // After a successful init, only one of raid and hba is set, and callers choose the RAID or
        // HBA path by that.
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
        // Both pointers stay null on failure, so a later init call tries the match again.
        RAID_LOG("raid card is not supportted, palt is %s\n", name.c_str());
        return false;
    }
    return true;
}

} // namespace tarnel::arrayd
