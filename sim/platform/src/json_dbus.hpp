// JSON <-> D-Bus marshalling driven by a D-Bus signature.
//
// Mapping: integers and doubles are JSON numbers, "b" a JSON boolean, "s",
// "o" and "g" JSON strings, arrays JSON arrays, dicts a{..} JSON objects
// (keys as text; an array of [key, value] pairs is accepted on input),
// structs JSON arrays of their members, and a variant "v" the object
// {"sig": "<signature>", "value": <value>}.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <systemd/sd-bus.h>
#include <vector>

namespace standin
{

// A value that does not fit its signature, or a malformed signature.
class MarshalError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Splits a signature into its complete types ("sa{sv}as" -> "s", "a{sv}",
// "as"); throws MarshalError when the signature is malformed.
std::vector<std::string> splitSignature(std::string_view signature);

// Appends `value` to `m` as the single complete type `type`.
void appendValue(sd_bus_message* m, std::string_view type,
                 const nlohmann::json& value);

// Appends the elements of the JSON array `values`, one per complete type of
// `signature`.
void appendValues(sd_bus_message* m, std::string_view signature,
                  const nlohmann::json& values);

// Reads one complete type `type` from `m`.
nlohmann::json readValue(sd_bus_message* m, std::string_view type);

// Reads every complete type of `signature` from `m` into a JSON array.
nlohmann::json readValues(sd_bus_message* m, std::string_view signature);

// A variant as JSON: {"sig": signature, "value": value}.
nlohmann::json variant(const std::string& signature, nlohmann::json value);

} // namespace standin
