// A JSON number read as an integer type without undefined behaviour.
// Header only; the includer needs the JSON library (json_dep).
//
// nlohmann's get<int>() converts a floating number with a plain cast (1e10
// or NaN: undefined behaviour) and an integer with a narrowing one
// (4294967296 becomes 0). Outside numbers that become integers go through
// jsonInteger() instead, and the caller refuses what does not fit.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarnel
{

// The integer types a JSON number is read as: the standard signed and
// unsigned integers (std::in_range takes no other). A boolean is read with
// get<bool>(), a character is no number.
template <class T>
concept JsonIntegerType =
    std::integral<T> && !std::same_as<std::remove_cv_t<T>, bool> &&
    !std::same_as<std::remove_cv_t<T>, char> &&
    !std::same_as<std::remove_cv_t<T>, wchar_t> &&
    !std::same_as<std::remove_cv_t<T>, char8_t> &&
    !std::same_as<std::remove_cv_t<T>, char16_t> &&
    !std::same_as<std::remove_cv_t<T>, char32_t>;

// The value as get<int>() reads it, for every T: a boolean as 0 or 1, a
// floating number truncated toward zero; or std::nullopt when the number
// does not fit T (NaN and the infinities included). A value that is not a
// number or a boolean throws the JSON library's type_error, as get<T>()
// does.
template <JsonIntegerType T>
std::optional<T> jsonInteger(const nlohmann::json& value)
{
    if (value.is_boolean())
    {
        // get<int64_t>() and get<uint64_t>() would throw for a boolean.
        return T(value.get<bool>() ? 1 : 0);
    }
    if (value.is_number_unsigned())
    {
        const auto number = value.get<std::uint64_t>();
        return std::in_range<T>(number) ? std::optional<T>(T(number))
                                        : std::nullopt;
    }
    if (value.is_number_integer())
    {
        const auto number = value.get<std::int64_t>();
        return std::in_range<T>(number) ? std::optional<T>(T(number))
                                        : std::nullopt;
    }
    if (value.is_number_float())
    {
        // T holds exactly the whole numbers in [lower, upper): both bounds
        // are powers of two, so a double states them exactly.
        const double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
        const double lower = std::numeric_limits<T>::is_signed ? -upper : 0.0;
        const double whole = std::trunc(value.get<double>());
        if (!(whole >= lower && whole < upper)) // NaN fails both
        {
            return std::nullopt;
        }
        return static_cast<T>(whole);
    }
    return value.get<T>(); // throws the type_error
}

} // namespace tarnel
