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
#include <utility>

namespace tarnel
{

// The value as get<T>() reads it (a boolean as 0 or 1, a floating number
// truncated toward zero), or std::nullopt when the number does not fit T
// (NaN and the infinities included). A value that is not a number or a
// boolean throws the JSON library's type_error, as get<T>() does.
template <std::integral T>
std::optional<T> jsonInteger(const nlohmann::json& value)
{
    static_assert(!std::same_as<T, bool>, "a boolean is read with get<bool>()");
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
    return value.get<T>();
}

} // namespace tarnel
