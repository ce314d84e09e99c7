/*
 * Fills the fixed-size text and number fields of the inventory records from the members of a
 * device's devInfo JSON object, using one rule table per record type. apply walks each member in
 * key order and tests it against every rule. store converts a matching value by its Take kind and
 * copies it into the rule's field. So one member can fill several fields, and several members can
 * land in one field, where the last in key order wins, except for appended fields, which
 * accumulate. Numbers become integers cut toward zero and clamped, and texts are cut to fit the
 * field. Each rule table is a function static, built on first use.
 */
#include "hw_detail_fields.hpp"

#include "../text_field.hpp"
#include "tarnel/json_integer.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace snmpcore::hwinfo
{

namespace
{

using nlohmann::json;
using TextField = char[HW_TEXT_SIZE];

// One less than the field size, so the terminating NUL always fits.
constexpr std::size_t formattedMax = HW_TEXT_SIZE - 1;

// How a key is matched and how its value is taken.
enum class Match
{
    exact,
    contains,
};

enum class Take
{
    text,      // a JSON text, else empty
    formatted, // a text as it is, a number as its integer value, else empty
    number,    // u32: the number's integer value, else 0
    appended,  // "key=formatted. " added to the field's text
};

// A rule names one field: text for the text kinds, number for Take::number. The builders below
// leave the other pointer null, and store dereferences only the one its kind uses.
template <typename Record>
struct Rule
{
    Match match;
    std::string_view key;
    Take take;
    TextField Record::*text = nullptr;
    uint32_t Record::*number = nullptr;
};

// contains looks for the rule's key anywhere in the member's key, so "Capacity" also matches
// "TotalCapacityGB".
bool matches(Match match, std::string_view rule, std::string_view key)
{
    return match == Match::exact ? key == rule
                                 : key.find(rule) != std::string_view::npos;
}

// The number's integer value, cut toward zero; beyond long long it is
// held at the nearer end (NaN, which no parsed document holds, as 0).
long long integerValue(const json& value)
{
    if (auto whole = tarnel::jsonInteger<long long>(value))
    {
        return *whole;
    }
    // Reached only when jsonInteger gave no value; an unsigned number here lies above LLONG_MAX.
    if (value.is_number_unsigned())
    {
        return LLONG_MAX;
    }
    const double number = value.get<double>();
    if (std::isnan(number))
    {
        return 0;
    }
    // A double outside the long long range, such as 1e30 or -1e30, clamps to the end with its
    // sign.
    return number > 0 ? LLONG_MAX : LLONG_MIN;
}

std::string textOf(const json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string formatted(const json& value)
{
    std::string out;
    if (value.is_string())
    {
        out = value.get<std::string>();
    }
    else if (value.is_number())
    {
        long long n = integerValue(value);
        // The number is clamped again, to int, for the text: 5e9 prints as 2147483647 and -3.7 as
        // -3.
        int asInt = n > INT_MAX   ? INT_MAX
                    : n < INT_MIN ? INT_MIN
                                  : static_cast<int>(n);
        out = std::to_string(asInt);
    }
    if (out.size() > formattedMax)
    {
        out.resize(formattedMax);
    }
    return out;
}

uint32_t numberOf(const json& value)
{
    if (!value.is_number())
    {
        return 0;
    }
    // Only the low 32 bits of the long long are kept, so -1 is stored as 4294967295.
    return static_cast<uint32_t>(integerValue(value));
}

template <typename Record>
void store(Record& record, const Rule<Record>& rule, const std::string& key,
           const json& value)
{
    switch (rule.take)
    {
        // A value that is not a string still stores an empty text, clearing whatever an earlier
        // matching key put there.
        case Take::text:
            copyText(record.*rule.text, textOf(value));
            break;
        case Take::formatted:
            copyText(record.*rule.text, formatted(value));
            break;
        case Take::number:
            record.*rule.number = numberOf(value);
            break;
        // Builds on the field's current text, so the field must be empty before the first fill.
        // Example: keys L1d=32 and L1i=32 under the L1 rule give "L1d=32. L1i=32. ".
        case Take::appended:
        {
            // Kept within the field with its terminating NUL.
            std::string text(fieldText(record.*rule.text));
            text += key + "=" + formatted(value) + ". ";
            if (text.size() > formattedMax)
            {
                text.resize(formattedMax);
            }
            copyText(record.*rule.text, text);
            break;
        }
    }
}

template <typename Record>
void apply(Record& record, const json& info,
           const std::vector<Rule<Record>>& rules)
{
    // Every rule is tested against every member, so one member may fill several fields.
    for (const auto& [key, value] : info.items())
    {
        for (const auto& rule : rules)
        {
            if (matches(rule.match, rule.key, key))
            {
                store(record, rule, key, value);
            }
        }
    }
}

template <typename Record>
Rule<Record> text(Match m, std::string_view key, TextField Record::*field)
{
    return {m, key, Take::text, field, nullptr};
}

template <typename Record>
Rule<Record> formattedField(Match m, std::string_view key,
                            TextField Record::*field)
{
    return {m, key, Take::formatted, field, nullptr};
}

template <typename Record>
Rule<Record> number(Match m, std::string_view key, uint32_t Record::*field)
{
    return {m, key, Take::number, nullptr, field};
}

template <typename Record>
Rule<Record> appended(std::string_view key, TextField Record::*field)
{
    return {Match::contains, key, Take::appended, field, nullptr};
}

constexpr Match exact = Match::exact;
constexpr Match contains = Match::contains;

} // namespace

void fillDetails(DimmHwInfo& r, const json& info)
{
    using R = DimmHwInfo;
    // Keys sort by byte value. Among Frequency, MaxFrequency and OperatingSpeed, the last,
    // OperatingSpeed, decides maxSpeed. "Current Frequency" sorts before CurrentSpeed, so
    // CurrentSpeed wins currentSpeed.
    static const std::vector<Rule<R>> rules = {
        text(exact, "Manufacturer", &R::manufacturer),
        text(exact, "MemoryDeviceType", &R::memoryDeviceType),
        text(exact, "PartNumber", &R::partNumber),
        text(exact, "SerialNumber", &R::serialNumber),
        formattedField(contains, "Capacity", &R::capacity),
        formattedField(contains, "CurrentSpeed", &R::currentSpeed),
        formattedField(exact, "Current Frequency", &R::currentSpeed),
        formattedField(exact, "MaxFrequency", &R::maxSpeed),
        formattedField(contains, "OperatingSpeed", &R::maxSpeed),
        formattedField(exact, "Frequency", &R::maxSpeed),
        text(exact, "Model", &R::model),
    };
    apply(r, info, rules);
}

void fillDetails(ProcessorHwInfo& r, const json& info)
{
    using R = ProcessorHwInfo;
    static const std::vector<Rule<R>> rules = {
        formattedField(exact, "FrequencyMHz", &R::frequency),
        number(exact, "TotalCores", &R::totalCores),
        text(exact, "Model", &R::model),
        text(exact, "Manufacturer", &R::manufacturer),
        text(exact, "SerialNumber", &R::serialNumber),
        appended("L1", &R::l1Cache),
        appended("L2", &R::l2Cache),
        appended("L3", &R::l3Cache),
    };
    // No rule writes type, so the "CPU" set before apply stays.
    copyText(r.type, "CPU");
    apply(r, info, rules);
}

void fillDetails(HddHwInfo& r, const json& info)
{
    using R = HddHwInfo;
    static const std::vector<Rule<R>> rules = {
        text(exact, "MediaType", &R::mediaType),
        text(exact, "Model", &R::model),
        text(exact, "SerialNumber", &R::serialNumber),
        text(exact, "Revision", &R::revision),
    };
    apply(r, info, rules);
}

void fillDetails(NtCardHwInfo& r, const json& info)
{
    using R = NtCardHwInfo;
    // SerialNumber sorts after PciID, so when both are present the serial number wins the
    // serialNumber field.
    static const std::vector<Rule<R>> rules = {
        text(exact, "Manufacturer", &R::manufacturer),
        text(exact, "Model", &R::model),
        text(exact, "SerialNumber", &R::serialNumber),
        text(exact, "PciID", &R::serialNumber),
        number(contains, "PortCount", &R::portCount),
        text(contains, "PortRate", &R::portRate),
        text(exact, "position", &R::position),
        text(exact, "CardModel", &R::cardModel),
        text(exact, "CardManufacturer", &R::cardManufacturer),
    };
    apply(r, info, rules);
    // mac0..mac3, or mac1..mac4 when there is no mac0; a missing one is
    // an empty text.
    int first = info.contains("mac0") ? 0 : 1;
    // Slot i takes the key mac(first+i), so without mac0, slot 0 reads mac1. A missing or
    // non-string value gives an empty text.
    for (int i = 0; i < NTCARD_MAC_NUM; ++i)
    {
        auto mac = info.find("mac" + std::to_string(first + i));
        copyText(r.macAddress[i], HW_TEXT_SIZE,
                 mac != info.end() ? textOf(*mac) : std::string());
    }
}

void fillDetails(PcieHwInfo& r, const json& info)
{
    using R = PcieHwInfo;
    // Here too SerialNumber, later than PciID in key order, decides pciId when both appear.
    static const std::vector<Rule<R>> rules = {
        text(exact, "Manufacturer", &R::manufacturer),
        text(exact, "Model", &R::model),
        text(exact, "position", &R::position),
        text(exact, "PciID", &R::pciId),
        text(exact, "SerialNumber", &R::pciId),
        text(exact, "CardModel", &R::cardModel),
        text(exact, "CardManufacturer", &R::cardManufacturer),
    };
    apply(r, info, rules);
}

} // namespace snmpcore::hwinfo
