// The column readers and the controller count and type.
#include "../accessor_guard.hpp"
#include "../text_field.hpp"
#include "raid_select.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/log_text.h"

#include <cstdio>
#include <sdbus-c++/Error.h>

namespace
{

using namespace snmpcore;
using namespace snmpcore::raid;

// Reads single RAID values from the database service for C callers. readColumn runs a one-column
// select and takes the first row's value. readNumber wraps that in guardAccessor and converts the
// value to 32 bits. The exported readers hand the result back through caller buffers. getRaidCnt
// and getRaidType read the controller count and kind from tbl_general_info, and the disk code
// calls both before walking controllers 0 to count-1. When a value is missing, text readers write
// "N/A" and number readers return 0 after writing SNMP_ABSENT_NUMBER.
constexpr uint32_t absentNumber = SNMP_ABSENT_NUMBER;

// The value of `column` in the first row `where` selects, or null. The
// table, column and where texts go to `select` as given (a column such as
// count(*) is answered under its own text). A failed call prints
// "<reader> get raid(cid = .., property = ..) fail." and gives null.
std::optional<nlohmann::json> readColumn(const char* reader, int cid,
                                         const char* table, const char* column,
                                         const char* where)
{
    // The column text is both what is selected and the key looked up in the answer row, so the two
    // must match exactly.
    std::string name(orEmpty(column));
    try
    {
        auto rows = selectRows(std::string(orEmpty(table)), {name},
                               std::string(orEmpty(where)));
        // No row, a non-object first row, or a column left out of the row (the service drops NULL
        // values) all give null without a log line; only a thrown call is logged.
        if (const auto* value = firstValue(rows, name))
        {
            return *value;
        }
    }
    catch (const sdbus::Error&)
    {
        tarnel_print_text(stderr,
                          "%s get raid(cid = %d, property = %s) fail.\n",
                          reader, cid, name.c_str());
    }
    return std::nullopt;
}

template <typename T, typename Convert>
int readNumber(const char* reader, int cid, const char* table,
               const char* column, const char* where, T* out, Convert convert)
{
    // found is the return value: 1 when a number was read and converted, 0 otherwise, and the
    // second callable sets it to 0 as well.
    int found = 0;
    guardAccessor(
        reader,
        [&] {
            std::optional<T> number;
            if (auto value = readColumn(reader, cid, table, column, where))
            {
                // convert is asInt32 or asUInt32. A JSON 3.7 becomes 3 and true becomes 1, while a
                // string such as "3" gives nothing, so found stays 0.
                number = convert(*value);
            }
            found = number ? 1 : 0;
            // out may be null when only the found flag is wanted; otherwise it gets either the
            // number or absentNumber.
            if (out != nullptr)
            {
                *out = number ? *number : static_cast<T>(absentNumber);
            }
        },
        [&] {
            found = 0;
            if (out != nullptr)
            {
                *out = static_cast<T>(absentNumber);
            }
        });
    return found;
}

} // namespace

extern "C"
{
void getDiskPropertyToStr(int cid, const char* table, const char* column,
                          const char* where, char* value)
{
    // With no buffer there is nothing to write, so nothing is read either.
    if (value == nullptr)
    {
        return;
    }
    constexpr const char* reader = "getDiskPropertyToStr";
    guardAccessor(
        reader,
        [&] {
            auto found = readColumn(reader, cid, table, column, where);
            // Only a JSON string is copied, so a numeric column such as size reads as "N/A" here
            // and must go through the number readers.
            if (found && found->is_string())
            {
                // The copy is bounded by RAID_PROPERTY_SIZE, so callers must pass a buffer of at
                // least that many bytes.
                copyText(value, RAID_PROPERTY_SIZE,
                         found->get_ref<const std::string&>());
            }
            else
            {
                copyText(value, RAID_PROPERTY_SIZE, "N/A");
            }
        },
        [&] { copyText(value, RAID_PROPERTY_SIZE, "N/A"); });
}

int getDiskPropertyToInt(int cid, const char* table, const char* column,
                         const char* where, int32_t* value)
{
    return readNumber("getDiskPropertyToInt", cid, table, column, where, value,
                      asInt32);
}

int getDiskPropertyToUInt(int cid, const char* table, const char* column,
                          const char* where, uint32_t* value)
{
    return readNumber("getDiskPropertyToUInt", cid, table, column, where, value,
                      asUInt32);
}

uint32_t getRaidCnt(void)
{
    uint32_t count = 0;
    guardAccessor(
        "getRaidCnt",
        [&] {
            std::vector<nlohmann::json> rows;
            try
            {
                rows = selectRows("tbl_general_info", {"card_cnt"}, "");
            }
            catch (const sdbus::Error&)
            {
                tarnel_print_text(stderr, "getRaidInfo get raid cnt fail.\n");
                // A failed call returns before the count is logged, leaving count at 0.
                return;
            }
            const auto* value = firstValue(rows, "card_cnt");
            // A missing card_cnt and a non-number value both log and count as zero controllers.
            auto number = value != nullptr ? asUInt32(*value) : std::nullopt;
            if (!number)
            {
                tarnel_print_text(stderr,
                                  "getRaidCnt get json card_cnt fail.\n");
            }
            // Clamped so that callers looping over cid stay within RAID_MAX_NUM; a stored count
            // above the limit gives the limit itself.
            count = number ? std::min<uint32_t>(*number, RAID_MAX_NUM) : 0;
            tarnel_print_text(stderr, "raid cnt is %d.\n",
                              static_cast<int>(count));
        },
        [&] { count = 0; });
    return count;
}

uint32_t getRaidType(void)
{
    // RAID stays the answer on a failed call, on a missing or non-string card_type, and on any
    // text without "HBA-LSI".
    uint32_t type = RAID_TYPE_RAID;
    guardAccessor(
        "getRaidType",
        [&] {
            std::vector<nlohmann::json> rows;
            try
            {
                rows = selectRows("tbl_general_info", {"card_type"}, "");
            }
            catch (const sdbus::Error&)
            {
                tarnel_print_text(stderr, "getRaidType get raid type fail.\n");
                return;
            }
            const auto* value = firstValue(rows, "card_type");
            if (value == nullptr || !value->is_string())
            {
                tarnel_print_text(stderr,
                                  "getRaidType get json card_type fail.\n");
            }
            else if (value->get_ref<const std::string&>().find("HBA-LSI") !=
                     std::string::npos)
            {
                // A case-sensitive substring match: "SAS HBA-LSI 9300" and "HBA-LSI" both select
                // HBA.
                type = RAID_TYPE_HBA;
            }
            tarnel_print_text(stderr, "raid type is %d.\n",
                              static_cast<int>(type));
        },
        [&] { type = RAID_TYPE_RAID; });
    return type;
}

} // extern "C"
