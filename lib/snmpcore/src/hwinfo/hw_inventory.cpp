// The hardware-inventory accessors: configured devices from
// hwinfo_hw_cfg_info, details from the devInfo JSON of
// hwinfo_equipment_info.
#include "../accessor_guard.hpp"
#include "../text_field.hpp"
#include "hw_detail_fields.hpp"
#include "hwinfo_dev_info_get_fun.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/json_parse.hpp"
#include "tarnel/log_text.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <sys/types.h>

namespace
{

using snmpcore::copyText;

// The lines of one detail family; `withName` lines carry the device name.
struct DetailFamily
{
    // The name handed to guardAccessor for this family.
    const char* accessor;
    // The devType value matched in both hwinfo tables.
    const char* devType;
    // A format with one %zd for the number of configuration rows.
    const char* rowsLine;
    // The three lines from here go through printLine. Only the nic ones contain %s; for the others
    // printf evaluates the extra name argument and ignores it.
    const char* idLine;
    const char* infoFailLine;
    const char* notConfigLine;
};

void printLine(const char* format, const std::string& name)
{
    // Every line has at most one "%s": the device's name.
    tarnel_print_text(stderr, format, name.c_str());
}

// The database, or none when the opener failed (it has logged why).
std::optional<mx::sqlite3pp::database> openDb()
{
    // Any std::exception from openHwInfoDb becomes an empty result, so callers see only that there
    // is no database.
    try
    {
        return openHwInfoDb();
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

std::vector<CfgInfoRow> configRows(mx::sqlite3pp::database& db,
                                   const char* devType)
{
    std::vector<CfgInfoRow> rows;
    // The status of getCfgInfoFromQry is not checked; whatever rows it left are used.
    getCfgInfoFromQry(db, devType, rows);
    return rows;
}

// The device's number by name and type; none when it has no row or the
// query fails.
std::optional<int32_t> findDevNum(mx::sqlite3pp::database& db,
                                  const std::string& name, const char* devType)
{
    // Only the first matching row counts, and a throw from the query or its iteration becomes no
    // number.
    try
    {
        mx::sqlite3pp::query query(db, "SELECT devNum FROM hwinfo_hw_cfg_info "
                                       "WHERE devName=? and devType=?");
        if (query.bind(1, name, mx::sqlite3pp::copy) != SQLITE_OK ||
            query.bind(2, devType, mx::sqlite3pp::copy) != SQLITE_OK)
        {
            return std::nullopt;
        }
        for (const auto& row : query)
        {
            return row.get<int>(0);
        }
    }
    catch (const std::exception&)
    {}
    return std::nullopt;
}

template <typename List>
void readConfigOnly(List* list, const char* devType, const char* rowsLine,
                    auto&& fill)
{
    // count is cleared first, so an early return still leaves a valid empty list.
    list->count = 0;
    auto db = openDb();
    if (!db)
    {
        return;
    }
    auto rows = configRows(*db, devType);
    tarnel_print_text(stderr, rowsLine, static_cast<ssize_t>(rows.size()));
    // Rows beyond the records array are dropped: for example, 12 rows into 8 slots give count 8,
    // while the log line still reports 12.
    auto count = std::min(rows.size(), std::size(list->records));
    for (std::size_t i = 0; i < count; ++i)
    {
        fill(list->records[i], rows[i]);
    }
    list->count = static_cast<uint32_t>(count);
}

template <typename List>
void readDetails(List* list, const DetailFamily& family)
{
    list->count = 0;
    auto cfgDb = openDb();
    // Two handles: the configuration rows come from the first, and the per-device id and detail
    // queries run on the second.
    auto devDb = openDb();
    if (!cfgDb || !devDb)
    {
        return;
    }
    auto rows = configRows(*cfgDb, family.devType);
    tarnel_print_text(stderr, family.rowsLine,
                      static_cast<ssize_t>(rows.size()));
    auto count = std::min(rows.size(), std::size(list->records));
    // count is set before any details are read, so a device whose lookup fails still takes its
    // slot, with its name and present 0.
    list->count = static_cast<uint32_t>(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        auto& record = list->records[i];
        const CfgInfoRow& row = rows[i];
        copyText(record.name, row.devName);
        // Only name and present are reset. The other detail fields keep what the caller's buffer
        // held, which matters for appended fields that build on their current text.
        record.present = 0;
        auto devNum = findDevNum(*devDb, row.devName, family.devType);
        if (!devNum)
        {
            printLine(family.idLine, row.devName);
            continue;
        }
        std::vector<DevInfoRow> details;
        // A nonzero status means the query failed; when several rows come back, only the first is
        // parsed.
        if (getDevInfoFromQry(*devDb,
                              "SELECT devType, devNum, devInfo FROM "
                              "hwinfo_equipment_info WHERE devType=? and "
                              "devNum=? ",
                              details, {family.devType, int64_t{*devNum}}) != 0)
        {
            printLine(family.infoFailLine, row.devName);
            continue;
        }
        if (details.empty())
        {
            printLine(family.notConfigLine, row.devName);
            continue;
        }
        auto info = tarnel::parseJson(details.front().devInfo).document;
        if (!info.is_object())
        {
            // Not JSON, or nothing that can be walked by key.
            printLine(family.infoFailLine, row.devName);
            continue;
        }
        // present is copied only for a device whose details parsed, before fillDetails, whose
        // rules never write it.
        record.present = static_cast<uint32_t>(row.persent);
        snmpcore::hwinfo::fillDetails(record, info);
    }
}

// A null list is left alone: nothing is read and no count is written.
template <typename List, typename Read>
void guarded(const char* accessor, List* list, Read&& read)
{
    if (list == nullptr)
    {
        return;
    }
    snmpcore::guardAccessor(accessor, read, [] {});
}

const DetailFamily dimm = {"getDimmHwInfoFromDb",
                           "dimm",
                           "getDimmHwInfoFromDb: db dimm num = %zd.\n",
                           "getDimmHwInfoFromDb: get dimm id fail.\n",
                           "getDimmHwInfoFromDb: get dimm info fail.\n",
                           "getDimmHwInfoFromDb: dimm info not config.\n"};
const DetailFamily cpu = {"getProcessorHwInfoFromDb",
                          "cpu",
                          "getProcessorHwInfoFromDb: db cpu num = %zd.\n",
                          "getProcessorHwInfoFromDb: get cpu id fail.\n",
                          "getProcessorHwInfoFromDb: get cpu info fail.\n",
                          "getProcessorHwInfoFromDb: cpu info not config.\n"};
const DetailFamily hdd = {"getHddHwInfoFromDb",
                          "hdd",
                          "getHddHwInfoFromDb: db hdd num = %zd.\n",
                          "getHddHwInfoFromDb: get hdd id fail.\n",
                          "getHddHwInfoFromDb: get hdd info fail.\n",
                          "getHddHwInfoFromDb: hdd info not config.\n"};
// The nic lines are the only ones that print the device name.
const DetailFamily nic = {"getNtCardHwInfoFromDb",
                          "nic",
                          "getNtCardHwInfoFromDb: db nic num = %zd.\n",
                          "getNtCardHwInfoFromDb: get nic id(%s) fail.\n",
                          "getNtCardHwInfoFromDb: get nic info(%s) fail.\n",
                          "getNtCardHwInfoFromDb: nic info(%s) not config.\n"};
const DetailFamily pci = {"getPcieHwInfoFromDb",
                          "pci",
                          "getPcieHwInfoFromDb: db pcie num = %zd.\n",
                          "getPcieHwInfoFromDb: get pcie id fail.\n",
                          "getPcieHwInfoFromDb: get pcie info fail.\n",
                          "getPcieHwInfoFromDb: pcie info not config.\n"};

} // namespace

extern "C"
{
// Riser records take devNum, present and name straight from the configuration row, with no detail
// lookup.
SNMPCORE_API void getRiserHwInfoFromDb(RiserHwInfoList* list)
{
    guarded("getRiserHwInfoFromDb", list, [&] {
        readConfigOnly(list, "riser",
                       "getRiserHwInfoFromDb: db riser num = %zd.\n",
                       [](RiserHwInfo& r, const CfgInfoRow& row) {
                           r.devNum = static_cast<uint32_t>(row.devNum);
                           r.present = static_cast<uint32_t>(row.persent);
                           copyText(r.name, row.devName);
                       });
    });
}

// Unlike the riser and backplane-kit records, PSU records get no present value here.
SNMPCORE_API void getPsuHwInfoFromDb(PsuHwInfoList* list)
{
    guarded("getPsuHwInfoFromDb", list, [&] {
        readConfigOnly(list, "psu", "getPsuHwInfoFromDb: db psu num = %zd.\n",
                       [](PsuHwInfo& r, const CfgInfoRow& row) {
                           copyText(r.name, row.devName);
                           r.devNum = static_cast<uint32_t>(row.devNum);
                       });
    });
}

SNMPCORE_API void getBpkitHwInfoFromDb(BpkitHwInfoList* list)
{
    guarded("getBpkitHwInfoFromDb", list, [&] {
        readConfigOnly(list, "backplanekit",
                       "getBpkitHwInfoFromDb: db bp kit num = %zd.\n",
                       [](BpkitHwInfo& r, const CfgInfoRow& row) {
                           r.devNum = static_cast<uint32_t>(row.devNum);
                           r.present = static_cast<uint32_t>(row.persent);
                           copyText(r.name, row.devName);
                       });
    });
}

SNMPCORE_API void getDimmHwInfoFromDb(DimmHwInfoList* list)
{
    guarded(dimm.accessor, list, [&] { readDetails(list, dimm); });
}

SNMPCORE_API void getProcessorHwInfoFromDb(ProcessorHwInfoList* list)
{
    guarded(cpu.accessor, list, [&] { readDetails(list, cpu); });
}

SNMPCORE_API void getHddHwInfoFromDb(HddHwInfoList* list)
{
    guarded(hdd.accessor, list, [&] { readDetails(list, hdd); });
}

SNMPCORE_API void getNtCardHwInfoFromDb(NtCardHwInfoList* list)
{
    guarded(nic.accessor, list, [&] { readDetails(list, nic); });
}

SNMPCORE_API void getPcieHwInfoFromDb(PcieHwInfoList* list)
{
    guarded(pci.accessor, list, [&] { readDetails(list, pci); });
}

} // extern "C"
