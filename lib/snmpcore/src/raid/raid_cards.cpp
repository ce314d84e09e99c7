// The controller records (RaidInfo) and their batteries (RaidBbuInfo).
#include "../accessor_guard.hpp"
#include "../text_field.hpp"
#include "raid_fields.hpp"
#include "snmpcore/snmpcore.h"

#include <cstring>
#include <string>

namespace
{

using namespace snmpcore;
using namespace snmpcore::raid;

// The text every field of a default record shows.
constexpr const char* absent = "N/A";

// Any type other than RAID_TYPE_HBA reads "tbl_raid".
const char* controllerTable(uint32_t type)
{
    return type == RAID_TYPE_HBA ? "tbl_hba_card_basic_info" : "tbl_raid";
}

// For example, controller 2 gives "cid=2".
std::string cidWhere(int cid)
{
    return "cid=" + std::to_string(cid);
}

// The controller's model through changeRaidName. The work buffer has one
// byte more than a column read fills, so the model always ends in a NUL.
void cleanedModel(const RowSource& row, char (&name)[64])
{
    char model[RAID_PROPERTY_SIZE + 1] = {};
    getDiskPropertyToStr(row.cid, row.table, "model", row.where.c_str(), model);
    changeRaidName(model, name, sizeof(name));
}

// Each column goes to its record field through the raid_fields helpers. Numeric columns carry the
// unit suffix given here, and coded columns are turned into text by the change…ToStr function
// passed.
void readController(const RowSource& row, RaidInfo& r)
{
    cleanedModel(row, r.name);
    textField(row, "fw_version", r.fwVersion, sizeof(r.fwVersion));
    textField(row, "sn", r.sn, sizeof(r.sn));
    numberField(row, "ecc_bucket_size", r.eccBucketSize,
                sizeof(r.eccBucketSize), " KB");
    numberField(row, "ecc_bucket_leakrate", r.eccBucketLeakRate,
                sizeof(r.eccBucketLeakRate));
    numberField(row, "max_strip_size", r.maxStripSize, sizeof(r.maxStripSize),
                " KB");
    numberField(row, "min_strip_size", r.minStripSize, sizeof(r.minStripSize),
                " KB");
    textField(row, "write_policy", r.writePolicy, sizeof(r.writePolicy));
    codeField(row, "raid_health", r.raidHealth, changeHealthToStr);
    codeField(row, "copy_back_enable", r.copyBackEnable, changeEnableToStr);
    codeField(row, "jbod_enable", r.jbodEnable, changeEnableToStr);
    codeField(row, "smarter_copy_back_enable", r.smarterCopyBackEnable,
              changeEnableToStr);
    signedNumberField(row, "temperature", r.temperature, sizeof(r.temperature),
                      " DegreesC");
    codeField(row, "cache_pinned", r.cachePinned, changeEnableToStr);
    textField(row, "personality_mode", r.personalityMode,
              sizeof(r.personalityMode));
    textField(row, "nv_data_version", r.nvDataVersion, sizeof(r.nvDataVersion));
    textField(row, "fw_pkg_build_version", r.fwPkgBuildVersion,
              sizeof(r.fwPkgBuildVersion));
    textField(row, "device_interface", r.deviceInterface,
              sizeof(r.deviceInterface));
    textField(row, "read_policy", r.readPolicy, sizeof(r.readPolicy));
    codeField(row, "bgi_support", r.bgiSupport, changeSupportCapabilityToStr);
    numberField(row, "bgi_rate", r.bgiRate, sizeof(r.bgiRate), "%");
    textField(row, "raid_levels", r.raidLevels, sizeof(r.raidLevels));
    numberField(row, "memery_size", r.memorySize, sizeof(r.memorySize), " GB");
    textField(row, "sas_address", r.sasAddress, sizeof(r.sasAddress));
    numberField(row, "smart_mode", r.smartMode, sizeof(r.smartMode));
}

// The name and battery health come from the controller row; the other fields come from the battery
// row.
void readBattery(const RowSource& controller, const RowSource& battery,
                 RaidBbuInfo& b)
{
    cleanedModel(controller, b.name);
    // Numbered from 1: controller 0 gives "Bbu1".
    copyText(b.bbuName, "Bbu" + std::to_string(controller.cid + 1));
    textField(battery, "batteryType", b.batteryType, sizeof(b.batteryType));
    signedNumberField(battery, "voltage", b.voltage, sizeof(b.voltage));
    signedNumberField(battery, "temperature", b.temperature,
                      sizeof(b.temperature), " DegreesC");
    codeField(battery, "present", b.present, changeSupportCapabilityToStr);
    codeField(controller, "bbu_health", b.health, changeHealthToStr);
}

// Reads every controller into `list`; the default record 0 when there is
// none (or the read fails).
template <typename List, typename ReadOne>
void readControllers(const char* accessor, List* list,
                     void (*setDefault)(List*, uint32_t), ReadOne readOne)
{
    if (list == nullptr)
    {
        return;
    }
    // One default record at index 0, whichever way the read ends without controllers.
    auto fallBack = [&] {
        list->count = 1;
        setDefault(list, 0);
    };
    // fallBack is also handed to guardAccessor as the second handler.
    guardAccessor(
        accessor,
        [&] {
            uint32_t n = getRaidCnt();
            if (n == 0)
            {
                fallBack();
                return;
            }
            // The table is chosen once for all controllers by the current controller type.
            const char* table = controllerTable(getRaidType());
            for (uint32_t cid = 0; cid < n; ++cid)
            {
                int id = static_cast<int>(cid);
                // Each record is indexed by its controller number, and the row filter selects that
                // number.
                readOne(RowSource{id, table, cidWhere(id)}, list->records[cid]);
            }
            // The count is set only after every record was read.
            list->count = n;
        },
        fallBack);
}

} // namespace

extern "C"
{
void setDefaultRaidInfo(RaidInfoList* list, uint32_t index)
{
    // An index at or past RAID_MAX_NUM is ignored.
    if (list == nullptr || index >= RAID_MAX_NUM)
    {
        return;
    }
    RaidInfo& r = list->records[index];
    // Zeroed first, so every byte past the written texts is 0.
    std::memset(&r, 0, sizeof(r));
    // Numbered from 1: index 0 gives "RaidCard1".
    copyText(r.name, "RaidCard" + std::to_string(index + 1));
    for (auto* field : {r.fwVersion, r.sn, r.writePolicy, r.personalityMode,
                        r.nvDataVersion, r.fwPkgBuildVersion, r.deviceInterface,
                        r.readPolicy, r.raidLevels, r.sasAddress})
    {
        // These fields are written with a 64-byte limit.
        copyText(field, 64, absent);
    }
    for (auto* field :
         {r.eccBucketSize, r.eccBucketLeakRate, r.maxStripSize, r.minStripSize,
          r.raidHealth, r.copyBackEnable, r.jbodEnable, r.smarterCopyBackEnable,
          r.temperature, r.cachePinned, r.bgiSupport, r.bgiRate, r.memorySize,
          r.smartMode})
    {
        // These fields are written with a 32-byte limit.
        copyText(field, 32, absent);
    }
}

void setDefaultRaidBbuInfo(RaidBbuInfoList* list, uint32_t index)
{
    if (list == nullptr || index >= RAID_MAX_NUM)
    {
        return;
    }
    RaidBbuInfo& b = list->records[index];
    std::memset(&b, 0, sizeof(b));
    copyText(b.name, "RaidCard" + std::to_string(index + 1));
    copyText(b.bbuName, "Bbu" + std::to_string(index + 1));
    copyText(b.batteryType, absent);
    // These fields are written with a 32-byte limit.
    for (auto* field : {b.voltage, b.temperature, b.present, b.health})
    {
        copyText(field, 32, absent);
    }
}

void getRaidInfo(RaidInfoList* list)
{
    readControllers(
        "getRaidInfo", list, setDefaultRaidInfo,
        [](const RowSource& row, RaidInfo& r) { readController(row, r); });
}

void getRaidBbuInfo(RaidBbuInfoList* list)
{
    readControllers("getRaidBbuInfo", list, setDefaultRaidBbuInfo,
                    [](const RowSource& row, RaidBbuInfo& b) {
                        // The battery row uses the controller's number and filter in "tbl_bbu".
                        RowSource battery{row.cid, "tbl_bbu", row.where};
                        readBattery(row, battery, b);
                    });
}

} // extern "C"
