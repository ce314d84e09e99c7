// JSON numbers read as integer types: what fits is read as get<T>() reads
// it, what does not is refused; the edges of each type as a table.
#include "tarnel/json_integer.hpp"

#include <cstdint>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace
{

using nlohmann::json;
using ::testing::HasSubstr;

// One row of a table: the JSON text and what jsonInteger<T> must answer for it.
template <class T>
struct Case
{
    const char* text;      // JSON text of the value
    std::optional<T> read; // nullopt: refused
};

// Parses each text and compares jsonInteger<T> with the expected optional, and SCOPED_TRACE names
// the failing row.
template <class T>
void checkTable(std::initializer_list<Case<T>> cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tarnel::jsonInteger<T>(json::parse(c.text)), c.read);
    }
}

// Fractions are cut toward zero, so 2147483647.9 still reads as INT32_MAX. An integral value one
// past a bound is refused, never wrapped: 4294967296 is 2^32, which a cut to 32 bits would turn
// into 0.
TEST(JsonInteger, Int32)
{
    checkTable<int32_t>({
        {"0", 0},
        {"-5", -5},
        {"true", 1},
        {"false", 0},
        {"30.9", 30},
        {"-30.9", -30},
        {"2147483647", INT32_MAX},
        {"2147483647.9", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483648.9", INT32_MIN},
        {"2147483648", std::nullopt},
        {"2147483648.0", std::nullopt},
        {"-2147483649", std::nullopt},
        {"-2147483649.0", std::nullopt},
        {"4294967296", std::nullopt}, // not 0
        {"18446744073709551615", std::nullopt},
        {"1e10", std::nullopt},
        {"-1e300", std::nullopt},
    });
}

// Texts near 2^63 pass through a double. 9223372036854775807.0 rounds up to 2^63, one past
// INT64_MAX, and is refused. -2^63 is exact and is read. 9.223372036854775e18 reads as its double,
// 9223372036854774784.
TEST(JsonInteger, Int64)
{
    checkTable<int64_t>({
        {"1", 1},
        {"true", 1},
        {"false", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"-9223372036854775808.0", INT64_MIN},
        {"9223372036854775807.0", std::nullopt}, // the double is 2^63
        {"9.223372036854775e18", 9223372036854774784},
        {"1e300", std::nullopt},
        {"-1e300", std::nullopt},
    });
}

// For unsigned types a negative fraction above -1 cuts to 0 and is read, while -1 and -1.0 are
// refused.
TEST(JsonInteger, Unsigned32)
{
    checkTable<uint32_t>({
        {"4294967295", UINT32_MAX},
        {"4294967295.5", UINT32_MAX},
        {"-0.5", 0},
        {"0", 0},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"-1.0", std::nullopt},
    });
}

// 18446744073709551615.0 becomes the double 2^64, one past UINT64_MAX, and is refused. The double
// written as 1.8446744073709550e19 is below it and reads exactly.
TEST(JsonInteger, Unsigned64)
{
    checkTable<uint64_t>({
        {"true", 1},
        {"false", 0},
        {"18446744073709551615", UINT64_MAX},
        {"-1", std::nullopt},
        {"18446744073709551615.0", std::nullopt}, // the double is 2^64
        {"1.8446744073709550e19", 18446744073709549568u},
    });
}

// The types a number is read as; a boolean or a character is none.
template <class T>
concept Readable = requires(const json& value)
{
    tarnel::jsonInteger<T>(value);
};
// These compile only if jsonInteger accepts each type. The next assertion requires that bool, the
// character types and double are rejected at compile time.
static_assert(Readable<int8_t> && Readable<uint8_t> && Readable<long long> &&
              Readable<unsigned long long> && Readable<uint64_t>);
static_assert(!Readable<bool> && !Readable<char> && !Readable<wchar_t> &&
              !Readable<char8_t> && !Readable<char16_t> &&
              !Readable<char32_t> && !Readable<double>);

// A parsed document holds no such number, a built one may.
TEST(JsonInteger, NotFiniteIsRefused)
{
    using limits = std::numeric_limits<double>;
    // A json value built from a double can hold NaN or an infinity. Each is refused for a signed
    // and an unsigned type alike.
    for (double number :
         {limits::quiet_NaN(), limits::infinity(), -limits::infinity()})
    {
        SCOPED_TRACE(number);
        EXPECT_EQ(tarnel::jsonInteger<int>(json(number)), std::nullopt);
        EXPECT_EQ(tarnel::jsonInteger<uint64_t>(json(number)), std::nullopt);
    }
}

TEST(JsonInteger, OtherKindsThrowTheJsonTypeError)
{
    for (const char* text : {R"("5")", "null", "[1]", R"({"a": 1})"})
    {
        SCOPED_TRACE(text);
        // A string, null, array or object is not converted. The call must throw nlohmann's
        // type_error, whose message is checked, so reaching ADD_FAILURE means nothing was thrown.
        try
        {
            tarnel::jsonInteger<int>(json::parse(text));
            ADD_FAILURE() << "no exception";
        }
        catch (const json::type_error& e)
        {
            EXPECT_THAT(e.what(), HasSubstr("type must be number, but is "));
        }
    }
}

} // namespace
