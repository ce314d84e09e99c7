// Detail fields of the inventory records taken from the keys of a device's
// devInfo JSON object.
#pragma once

#include "snmpcore/snmpcore.h"

#include <nlohmann/json.hpp>

namespace snmpcore::hwinfo
{

// Each walks the object's members in key order and stores every value into
// the fields whose key rule matches (a later member overwrites an earlier
// one that went to the same field).
void fillDetails(DimmHwInfo& record, const nlohmann::json& info);
void fillDetails(ProcessorHwInfo& record, const nlohmann::json& info);
void fillDetails(HddHwInfo& record, const nlohmann::json& info);
void fillDetails(NtCardHwInfo& record, const nlohmann::json& info);
void fillDetails(PcieHwInfo& record, const nlohmann::json& info);

} // namespace snmpcore::hwinfo
