// D-Bus signatures split into complete types: one table of what splits and
// how, one of what is refused.
#include "tarnel/dbus_signature.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using tarnel::sd::splitSignature;
using ::testing::ElementsAreArray;

TEST(DbusSignature, splitsIntoCompleteTypes)
{
    // Each case pairs a signature with the complete types it splits into. An empty signature gives
    // no types, and an 'a' takes the whole element type after it, nested dicts and structs
    // included.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases =
        {
            {"", {}},
            {"s", {"s"}},
            {"usssbas", {"u", "s", "s", "s", "b", "as"}},
            {"a{sv}i(ss)", {"a{sv}", "i", "(ss)"}},
            {"aa{s(uv)}v", {"aa{s(uv)}", "v"}},
            {"(u(a{sa{sv}}))h", {"(u(a{sa{sv}}))", "h"}},
        };
    for (const auto& [signature, types] : cases)
    {
        SCOPED_TRACE(signature);
        EXPECT_THAT(splitSignature(signature), ElementsAreArray(types));
    }
}

TEST(DbusSignature, malformedOnesAreRefused)
{
    // Messages are matched by prefix only, because the text after the prefix repeats the
    // signature, which for the last case is 70 nested arrays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a", "incomplete signature: a"},
        {"(ss", "unterminated struct: (ss"},
        {"()", "empty struct: ()"},
        {"a{vs}", "dict key must be a basic type: a{vs}"},
        {"a{ss", "unterminated dict entry: a{ss"},
        {"a{sss}", "unterminated dict entry: a{sss}"},
        {"sz", "bad type code 'z' in signature: sz"},
        {std::string(70, 'a') + "s", "signature nests too deep: "},
    };
    for (const auto& [signature, message] : cases)
    {
        SCOPED_TRACE(signature);
        try
        {
            splitSignature(signature);
            // This line is reached only when no SignatureError is thrown. An exception of any
            // other type escapes and fails the test on its own.
            ADD_FAILURE() << "split";
        }
        catch (const tarnel::sd::SignatureError& e)
        {
            EXPECT_THAT(e.what(), ::testing::StartsWith(message));
        }
    }
}

} // namespace
