/*
 * Converts between JSON values and sd-bus message contents, with the D-Bus signature choosing how
 * each JSON value is written or read. appendValue recurses over one complete type: arrays, structs
 * and variants open an sd-bus container, recurse into their members and close it, dicts go through
 * appendDict, and basic types end in appendBasic with kind and range checks. readValue mirrors
 * this when reading and turns dict keys into JSON object key text, which keyFromText parses back
 * on input. sd-bus failures and mismatches between value and type become MarshalError, as do
 * signature errors from the shared splitter.
 */
#include "json_dbus.hpp"

#include "tarnel/dbus_signature.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace standin
{

using nlohmann::json;

namespace
{

// sd-bus calls return a negative errno on failure, so the message text comes from strerror of its
// negation; zero and positive results pass.
void check(int r, std::string_view what)
{
    if (r < 0)
    {
        throw MarshalError(std::string(what) + ": " + std::strerror(-r));
    }
}

// Converts a JSON number to the integer type T after checking that it fits. Booleans are rejected
// first for numeric types, since the JSON library would otherwise convert them. Non-negative
// literals are held as unsigned and compared only with T's maximum; negative ones take the signed
// branch. Examples: 70000 for 'q' exceeds 65535 and throws; -1 for 'u' throws; 1.5 is neither kind
// of integer and reaches the final throw.
template <typename T>
T integer(const json& v, char type)
{
    if (type != 'b' && v.is_boolean())
    {
        throw MarshalError(std::string("expected a number for '") + type +
                           "', got " + v.dump());
    }
    if (v.is_number_unsigned())
    {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        {
            throw MarshalError("value " + v.dump() + " out of range for '" +
                               std::string(1, type) + "'");
        }
        return static_cast<T>(u);
    }
    if (v.is_number_integer())
    {
        auto i = v.get<std::int64_t>();
        // For unsigned T the cast to uint64 happens only after i is known to be non-negative, so
        // the comparison with the maximum is exact.
        if constexpr (std::is_unsigned_v<T>)
        {
            if (i < 0 ||
                static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
            {
                throw MarshalError("value " + v.dump() + " out of range for '" +
                                   std::string(1, type) + "'");
            }
        }
        else
        {
            if (i < std::numeric_limits<T>::min() ||
                i > std::numeric_limits<T>::max())
            {
                throw MarshalError("value " + v.dump() + " out of range for '" +
                                   std::string(1, type) + "'");
            }
        }
        return static_cast<T>(i);
    }
    throw MarshalError(std::string("expected an integer for '") + type +
                       "', got " + v.dump());
}

template <typename T>
void appendInteger(sd_bus_message* m, char type, const json& v)
{
    T x = integer<T>(v, type);
    check(sd_bus_message_append_basic(m, type, &x), "append");
}

// Each integer code maps to the C type of the same width, because sd-bus reads the value through
// the pointer with the width the type code implies.
void appendBasic(sd_bus_message* m, char type, const json& v)
{
    switch (type)
    {
        case 'y':
            return appendInteger<std::uint8_t>(m, type, v);
        case 'n':
            return appendInteger<std::int16_t>(m, type, v);
        case 'q':
            return appendInteger<std::uint16_t>(m, type, v);
        case 'i':
            return appendInteger<std::int32_t>(m, type, v);
        case 'u':
            return appendInteger<std::uint32_t>(m, type, v);
        case 'x':
            return appendInteger<std::int64_t>(m, type, v);
        case 't':
            return appendInteger<std::uint64_t>(m, type, v);
        case 'b':
        {
            // sd-bus takes booleans as an int; JSON true or false and the numbers 0 and 1 are
            // accepted, and any other value such as 2 is rejected.
            int b = 0;
            if (v.is_boolean())
            {
                b = v.get<bool>() ? 1 : 0;
            }
            else if (v.is_number_integer() &&
                     (v.get<std::int64_t>() == 0 || v.get<std::int64_t>() == 1))
            {
                b = static_cast<int>(v.get<std::int64_t>());
            }
            else
            {
                throw MarshalError("expected a boolean, got " + v.dump());
            }
            check(sd_bus_message_append_basic(m, 'b', &b), "append");
            return;
        }
        case 'd':
        {
            // Any JSON number is accepted, so an integer literal such as 3 becomes 3.0.
            if (!v.is_number())
            {
                throw MarshalError("expected a number for 'd', got " +
                                   v.dump());
            }
            double d = v.get<double>();
            check(sd_bus_message_append_basic(m, 'd', &d), "append");
            return;
        }
        case 's':
        case 'o':
        case 'g':
        {
            if (!v.is_string())
            {
                throw MarshalError(std::string("expected a string for '") +
                                   type + "', got " + v.dump());
            }
            const std::string& s = v.get_ref<const std::string&>();
            // sd-bus checks that object paths and signatures are well formed; a negative result is
            // reported with the offending value instead of the errno text.
            int r = sd_bus_message_append_basic(m, type, s.c_str());
            if (r < 0)
            {
                throw MarshalError("invalid value for '" +
                                   std::string(1, type) + "': " + v.dump());
            }
            return;
        }
        default:
            throw MarshalError("type '" + std::string(1, type) +
                               "' is not supported");
    }
}

// A dict key given as JSON object key text, converted to the key's type.
json keyFromText(const std::string& text, char type)
{
    // JSON object keys are always text, so dict keys of other types are parsed from it here and
    // then range-checked by appendValue against the real key type.
    switch (type)
    {
        case 's':
        case 'o':
        case 'g':
            return text;
        case 'b':
            if (text == "true" || text == "1")
            {
                return true;
            }
            if (text == "false" || text == "0")
            {
                return false;
            }
            throw MarshalError("bad boolean dict key: " + text);
        case 'd':
            try
            {
                size_t used = 0;
                // The whole text must be consumed: "1.5" passes, while "1.5x" or a non-number
                // (which makes stod throw) ends in the same error.
                double d = std::stod(text, &used);
                if (used == text.size())
                {
                    return d;
                }
            }
            catch (const std::exception&)
            {}
            throw MarshalError("bad double dict key: " + text);
        default:
        {
            // Text starting with '-' is parsed as a signed 64-bit value, anything else as
            // unsigned; the width of the actual key type is checked later, so "300" parses here
            // and is then rejected for 'y'. from_chars accepts no leading '+' or space, so "+5"
            // fails.
            if (!text.empty() && text[0] == '-')
            {
                std::int64_t i = 0;
                auto [p, ec] =
                    std::from_chars(text.data(), text.data() + text.size(), i);
                if (ec == std::errc() && p == text.data() + text.size())
                {
                    return i;
                }
            }
            else
            {
                std::uint64_t u = 0;
                auto [p, ec] =
                    std::from_chars(text.data(), text.data() + text.size(), u);
                if (ec == std::errc() && p == text.data() + text.size())
                {
                    return u;
                }
            }
            throw MarshalError("bad integer dict key: " + text);
        }
    }
}

// Inverse of keyFromText: string keys stay as they are, numbers and booleans become their JSON
// text, so 7 becomes "7" and true becomes "true", both of which keyFromText accepts again.
std::string keyToText(const json& key)
{
    return key.is_string() ? key.get<std::string>() : key.dump();
}

// Worked case: for "a{sv}" the entry signature is "sv", the key type "s" and the value type "v",
// and the array container is opened with "{sv}". The key type is taken as one character because
// D-Bus dict keys are basic types.
void appendDict(sd_bus_message* m, std::string_view type, const json& v)
{
    // type is "a{KV}"
    std::string entry(type.substr(2, type.size() - 3));
    std::string keyType = entry.substr(0, 1);
    std::string valueType = entry.substr(1);
    check(sd_bus_message_open_container(m, 'a',
                                        std::string(type.substr(1)).c_str()),
          "open dict");
    auto one = [&](const json& key, const json& value) {
        check(sd_bus_message_open_container(m, 'e', entry.c_str()),
              "open dict entry");
        appendValue(m, keyType, key);
        appendValue(m, valueType, value);
        check(sd_bus_message_close_container(m), "close dict entry");
    };
    // Object input is emitted in the JSON library's key iteration order, which for nlohmann::json
    // is sorted by key text; the pair-array form keeps its given order and takes keys as JSON
    // values rather than text.
    if (v.is_object())
    {
        for (const auto& [k, value] : v.items())
        {
            one(keyFromText(k, keyType[0]), value);
        }
    }
    else if (v.is_array())
    {
        for (const auto& pair : v)
        {
            if (!pair.is_array() || pair.size() != 2)
            {
                throw MarshalError("dict items must be [key, value] pairs, "
                                   "got " +
                                   pair.dump());
            }
            one(pair[0], pair[1]);
        }
    }
    else
    {
        throw MarshalError("expected an object for '" + std::string(type) +
                           "', got " + v.dump());
    }
    check(sd_bus_message_close_container(m), "close dict");
}

} // namespace

std::vector<std::string> splitSignature(std::string_view signature)
{
    try
    {
        return tarnel::sd::splitSignature(signature);
    }
    catch (const tarnel::sd::SignatureError& e)
    {
        throw MarshalError(e.what());
    }
}

json variant(const std::string& signature, json value)
{
    return json{{"sig", signature}, {"value", std::move(value)}};
}

void appendValue(sd_bus_message* m, std::string_view type, const json& value)
{
    if (type.empty())
    {
        throw MarshalError("empty type");
    }
    char c = type[0];
    if (c == 'a')
    {
        // Dicts share the 'a' code with arrays, so the character after it decides which path is
        // taken.
        if (type[1] == '{')
        {
            appendDict(m, type, value);
            return;
        }
        if (!value.is_array())
        {
            throw MarshalError("expected an array for '" + std::string(type) +
                               "', got " + value.dump());
        }
        std::string element(type.substr(1));
        check(sd_bus_message_open_container(m, 'a', element.c_str()),
              "open array");
        for (const auto& item : value)
        {
            appendValue(m, element, item);
        }
        check(sd_bus_message_close_container(m), "close array");
        return;
    }
    if (c == '(')
    {
        // For "(is)" the contents are "is", so the value must be a two-element array such as [1,
        // "x"].
        std::string contents(type.substr(1, type.size() - 2));
        auto members = splitSignature(contents);
        if (!value.is_array() || value.size() != members.size())
        {
            throw MarshalError("expected an array of " +
                               std::to_string(members.size()) +
                               " members for '" + std::string(type) +
                               "', got " + value.dump());
        }
        check(sd_bus_message_open_container(m, 'r', contents.c_str()),
              "open struct");
        for (size_t i = 0; i < members.size(); ++i)
        {
            appendValue(m, members[i], value[i]);
        }
        check(sd_bus_message_close_container(m), "close struct");
        return;
    }
    if (c == 'v')
    {
        // A variant needs its own signature in the JSON, since the value alone does not fix its
        // D-Bus type.
        if (!value.is_object() || !value.contains("sig") ||
            !value["sig"].is_string() || !value.contains("value"))
        {
            throw MarshalError(
                "expected {\"sig\": ..., \"value\": ...} for 'v', got " +
                value.dump());
        }
        std::string contents = value["sig"].get<std::string>();
        auto types = splitSignature(contents);
        // A variant must hold exactly one complete type: "as" is allowed, "ss" is rejected.
        if (types.size() != 1)
        {
            throw MarshalError("a variant holds one complete type, not '" +
                               contents + "'");
        }
        check(sd_bus_message_open_container(m, 'v', contents.c_str()),
              "open variant");
        appendValue(m, contents, value["value"]);
        check(sd_bus_message_close_container(m), "close variant");
        return;
    }
    appendBasic(m, c, value);
}

void appendValues(sd_bus_message* m, std::string_view signature,
                  const json& values)
{
    auto types = splitSignature(signature);
    // The value count must match the type count exactly, so an empty signature needs an empty
    // array.
    if (!values.is_array() || values.size() != types.size())
    {
        throw MarshalError("expected an array of " +
                           std::to_string(types.size()) + " values for '" +
                           std::string(signature) + "', got " + values.dump());
    }
    for (size_t i = 0; i < types.size(); ++i)
    {
        appendValue(m, types[i], values[i]);
    }
}

namespace
{

template <typename T>
json readBasic(sd_bus_message* m, char type)
{
    T x{};
    check(sd_bus_message_read_basic(m, type, &x), "read");
    return json(x);
}

} // namespace

json readValue(sd_bus_message* m, std::string_view type)
{
    // For an empty type, at throws std::out_of_range rather than MarshalError.
    char c = type.at(0);
    switch (c)
    {
        case 'y':
            return readBasic<std::uint8_t>(m, c);
        case 'n':
            return readBasic<std::int16_t>(m, c);
        case 'q':
            return readBasic<std::uint16_t>(m, c);
        case 'i':
            return readBasic<std::int32_t>(m, c);
        case 'u':
            return readBasic<std::uint32_t>(m, c);
        case 'x':
            return readBasic<std::int64_t>(m, c);
        case 't':
            return readBasic<std::uint64_t>(m, c);
        case 'd':
            return readBasic<double>(m, c);
        case 'b':
        {
            int b = 0;
            check(sd_bus_message_read_basic(m, 'b', &b), "read");
            return json(b != 0);
        }
        case 's':
        case 'o':
        case 'g':
        {
            const char* s = nullptr;
            check(sd_bus_message_read_basic(m, c, &s), "read");
            return json(std::string(s ? s : ""));
        }
        case 'v':
        {
            char t = 0;
            const char* contents = nullptr;
            // The variant's contained signature is only known from the message, so it is peeked
            // before entering the container and kept in the returned {"sig", "value"} object.
            check(sd_bus_message_peek_type(m, &t, &contents), "peek variant");
            std::string inner(contents ? contents : "");
            check(sd_bus_message_enter_container(m, 'v', inner.c_str()),
                  "enter variant");
            json value = readValue(m, inner);
            check(sd_bus_message_exit_container(m), "exit variant");
            return variant(inner, std::move(value));
        }
        case 'a':
        {
            std::string element(type.substr(1));
            check(sd_bus_message_enter_container(m, 'a', element.c_str()),
                  "enter array");
            json out;
            if (element[0] == '{')
            {
                std::string entry = element.substr(1, element.size() - 2);
                std::string keyType = entry.substr(0, 1);
                std::string valueType = entry.substr(1);
                out = json::object();
                int r = 0;
                // Entering a dict entry returns a positive value while entries remain and zero at
                // the end of the array; a negative result is raised by the check after the loop. A
                // repeated key text overwrites the earlier entry.
                while ((r = sd_bus_message_enter_container(m, 'e',
                                                           entry.c_str())) > 0)
                {
                    json key = readValue(m, keyType);
                    out[keyToText(key)] = readValue(m, valueType);
                    check(sd_bus_message_exit_container(m), "exit dict entry");
                }
                check(r, "enter dict entry");
            }
            else
            {
                out = json::array();
                int r = 0;
                // sd_bus_message_at_end returns zero while elements remain in the current
                // container, a positive value at its end and a negative one on error.
                while ((r = sd_bus_message_at_end(m, 0)) == 0)
                {
                    out.push_back(readValue(m, element));
                }
                check(r, "read array");
            }
            check(sd_bus_message_exit_container(m), "exit array");
            return out;
        }
        case '(':
        {
            std::string contents(type.substr(1, type.size() - 2));
            check(sd_bus_message_enter_container(m, 'r', contents.c_str()),
                  "enter struct");
            json out = json::array();
            for (const auto& member : splitSignature(contents))
            {
                out.push_back(readValue(m, member));
            }
            check(sd_bus_message_exit_container(m), "exit struct");
            return out;
        }
        default:
            throw MarshalError("type '" + std::string(1, c) +
                               "' is not supported");
    }
}

json readValues(sd_bus_message* m, std::string_view signature)
{
    json out = json::array();
    // Reads one value per complete type and does not check whether the message holds more.
    for (const auto& type : splitSignature(signature))
    {
        out.push_back(readValue(m, type));
    }
    return out;
}

} // namespace standin
