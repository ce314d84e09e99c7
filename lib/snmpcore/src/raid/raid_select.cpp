#include "raid_select.hpp"

#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/shared_bus.hpp"
#include "tarnel/json_integer.hpp"
#include "tarnel/json_parse.hpp"

#include <cmath>
#include <limits>
#include <sdbus-c++/sdbus-c++.h>

namespace snmpcore::raid
{

namespace
{

constexpr const char* service = "xyz.openbmc_project.data_center";
constexpr const char* object = "/xyz/openbmc_project/data_center";
constexpr const char* interface = "xyz.openbmc_project.data_center.db_operate";
constexpr const char* database = "memery";
// How the service answers a statement that does not prepare or run.
constexpr const char* statementRefused =
    "org.freedesktop.DBus.Error.InvalidArgs";

// The value as a whole number (a boolean as 0 or 1, a fraction cut
// toward zero), or nothing. What lies beyond 64 bits keeps its low bits
// (an unsigned number) or is held at the nearer end (a floating one), and
// the 32-bit reads below wrap what is left.
std::optional<int64_t> wholeNumber(const nlohmann::json& value)
{
    if (!value.is_number() && !value.is_boolean())
    {
        return std::nullopt;
    }
    if (value.is_number_unsigned())
    {
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    if (auto whole = tarnel::jsonInteger<int64_t>(value))
    {
        return whole;
    }
    const double number = value.get<double>();
    if (std::isnan(number))
    {
        return std::nullopt;
    }
    return number > 0 ? std::numeric_limits<int64_t>::max()
                      : std::numeric_limits<int64_t>::min();
}

} // namespace

std::vector<nlohmann::json> selectRows(const std::string& table,
                                       const std::vector<std::string>& columns,
                                       const std::string& where)
{
    std::string answer;
    try
    {
        auto reply = tarnel::dbus::call(
            tarnel::dbus::processBus(), service, object, interface, "select",
            std::string(database), table, columns, where);
        reply >> answer;
    }
    catch (const sdbus::Error& e)
    {
        if (e.getName() == statementRefused)
        {
            return {};
        }
        throw;
    }
    auto parsedAnswer = tarnel::parseJson(answer);
    const nlohmann::json& parsed = parsedAnswer.document;
    if (!parsed.is_object())
    {
        return {};
    }
    auto data = parsed.find("data");
    if (data == parsed.end() || !data->is_array())
    {
        return {};
    }
    return data->get<std::vector<nlohmann::json>>();
}

const nlohmann::json* firstValue(const std::vector<nlohmann::json>& rows,
                                 const std::string& column)
{
    if (rows.empty() || !rows.front().is_object())
    {
        return nullptr;
    }
    auto found = rows.front().find(column);
    return found != rows.front().end() ? &*found : nullptr;
}

std::optional<int32_t> asInt32(const nlohmann::json& value)
{
    auto n = wholeNumber(value);
    if (!n)
    {
        return std::nullopt;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(*n));
}

std::optional<uint32_t> asUInt32(const nlohmann::json& value)
{
    auto n = wholeNumber(value);
    if (!n)
    {
        return std::nullopt;
    }
    return static_cast<uint32_t>(*n);
}

} // namespace snmpcore::raid
