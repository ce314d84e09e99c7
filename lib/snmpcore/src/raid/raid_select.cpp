#include "raid_select.hpp"

#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/shared_bus.hpp"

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

// The value as a whole number in [low, high], or nothing.
std::optional<int64_t> wholeNumber(const nlohmann::json& value)
{
    if (value.is_boolean())
    {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_unsigned())
    {
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    if (value.is_number_integer())
    {
        return value.get<int64_t>();
    }
    if (value.is_number_float())
    {
        double d = std::trunc(value.get<double>());
        if (std::isnan(d))
        {
            return std::nullopt;
        }
        // Beyond 64 bits the cut is meaningless: keep the conversion
        // defined and let the 32-bit read wrap what is left.
        constexpr double limit = 9.2e18;
        d = std::fmax(-limit, std::fmin(limit, d));
        return static_cast<int64_t>(d);
    }
    return std::nullopt;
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
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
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
