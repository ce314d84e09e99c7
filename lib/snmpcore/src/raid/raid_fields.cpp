/*
 * Fills one record field from one database column through the exported readers
 * getDiskPropertyToStr, getDiskPropertyToUInt and getDiskPropertyToInt. Text is copied as read,
 * numbers are printed with a unit, codes become text through a converter, and a missing value
 * becomes "N/A". Each call is its own select on the RowSource's table and where text, so a record
 * with many fields makes many calls.
 */
#include "raid_fields.hpp"

#include "../text_field.hpp"
#include "snmpcore/snmpcore.h"

#include <cstring>

namespace snmpcore::raid
{

namespace
{

constexpr const char* absent = "N/A";

} // namespace

std::string printed(uint32_t value)
{
    // The unsigned read is printed signed: 4294967295 shows as "-1" and 5 as "5".
    return std::to_string(static_cast<int32_t>(value));
}

void textField(const RowSource& row, const char* column, char* field,
               std::size_t width)
{
    // getDiskPropertyToStr writes at most RAID_PROPERTY_SIZE bytes here. strnlen bounds the read
    // of them, and copyText then cuts the text to the field's width.
    char value[RAID_PROPERTY_SIZE];
    getDiskPropertyToStr(row.cid, row.table, column, row.where.c_str(), value);
    copyText(field, width,
             std::string_view(value, strnlen(value, sizeof(value))));
}

void numberField(const RowSource& row, const char* column, char* field,
                 std::size_t width, const char* suffix)
{
    uint32_t value = 0;
    if (getDiskPropertyToUInt(row.cid, row.table, column, row.where.c_str(),
                              &value) != 0)
    {
        // For example, size 480 with suffix " GB" gives "480 GB"; a missing value gives "N/A"
        // without the suffix.
        copyText(field, width, printed(value) + suffix);
    }
    else
    {
        copyText(field, width, absent);
    }
}

void signedNumberField(const RowSource& row, const char* column, char* field,
                       std::size_t width, const char* suffix)
{
    int32_t value = 0;
    if (getDiskPropertyToInt(row.cid, row.table, column, row.where.c_str(),
                             &value) != 0)
    {
        copyText(field, width, std::to_string(value) + suffix);
    }
    else
    {
        copyText(field, width, absent);
    }
}

void codeField(const RowSource& row, const char* column, char* field,
               CodeConverter convert)
{
    uint32_t value = 0;
    if (getDiskPropertyToUInt(row.cid, row.table, column, row.where.c_str(),
                              &value) != 0)
    {
        // The converter writes the field itself; only the absent case uses RAID_CODE_TEXT_SIZE
        // here.
        convert(value, field);
    }
    else
    {
        copyText(field, RAID_CODE_TEXT_SIZE, absent);
    }
}

} // namespace snmpcore::raid
