// The RAID family's one source: the central database service's `select`
// on its volatile database "memery", and the reading of its answer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snmpcore::raid
{

// The rows ("data") of `select columns from table [where ...]`, each a JSON
// value (normally an object keyed by the column names; NULL values are
// left out). An answer that is not {"data": [...]} and the service's
// error answer to a statement that fails (unknown table or column, bad
// where text) give no rows. Throws sdbus::Error when the call itself fails
// (no service, no bus).
std::vector<nlohmann::json> selectRows(const std::string& table,
                                       const std::vector<std::string>& columns,
                                       const std::string& where);

// The value of `column` in the first row, or null when there is none.
const nlohmann::json* firstValue(const std::vector<nlohmann::json>& rows,
                                 const std::string& column);

// A JSON number (integer, unsigned or floating, cut toward zero) or
// boolean as 32 bits; nothing for any other kind of value.
std::optional<int32_t> asInt32(const nlohmann::json& value);
std::optional<uint32_t> asUInt32(const nlohmann::json& value);

} // namespace snmpcore::raid
