// Outside JSON text parsed the one way: nesting beyond the limit refused
// before the parser sees it, brackets in strings and comments not counted.
#include "tarnel/json_parse.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace
{

using tarnel::JsonComments;
using ::testing::HasSubstr;

// Builds depth opening brackets around inner, then as many closing ones. For example, nested(2,
// "1") gives [[1]].
std::string nested(std::size_t depth, const char* inner = "")
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// One row: the text, whether comments are allowed, and the expected outcome.
struct DepthCase
{
    std::string what;
    std::string text;
    JsonComments comments;
    const char* error; // nullptr: parsed; else a part of the error
};

TEST(JsonParse, NestingBeyondTheLimitIsRefused)
{
    // Texts exactly at jsonDepthLimit and one level past it, so each kind of container is checked
    // on both sides of the limit.
    const std::string at = nested(tarnel::jsonDepthLimit);
    const std::string beyond = nested(tarnel::jsonDepthLimit + 1);
    // Builds depth nested objects. For depth 3 the loop adds {"a": twice, then {} and two closing
    // braces, giving {"a":{"a":{}}}.
    const auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 1; i < depth; ++i)
        {
            text += R"({"a":)";
        }
        return text + "{}" + std::string(depth - 1, '}');
    };
    // The unclosed and very deep rows expect the depth error rather than a parse error. This shows
    // the depth is counted before parsing. The comment rows count only brackets outside comments,
    // and only when comments are ignored.
    const DepthCase cases[] = {
        {"lists at the limit", at, JsonComments::refused, nullptr},
        {"lists one beyond", beyond, JsonComments::refused, "nested deeper"},
        {"objects at the limit", objects(tarnel::jsonDepthLimit),
         JsonComments::refused, nullptr},
        {"objects one beyond", objects(tarnel::jsonDepthLimit + 1),
         JsonComments::refused, "nested deeper"},
        {"a hundred thousand lists", nested(100000), JsonComments::refused,
         "nested deeper than 64 levels"},
        {"unclosed lists", std::string(100000, '['), JsonComments::refused,
         "nested deeper"},
        {"closing brackets do not go below the top", "]]]]" + beyond,
         JsonComments::refused, "nested deeper"},
        {"brackets in a string",
         nested(
             2,
             R"("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[")"),
         JsonComments::refused, nullptr},
        {"an escaped quote keeps the string open",
         "[\"\\\"" + std::string(100, '[') + "\"]", JsonComments::refused,
         nullptr},
        {"a string does not hide what follows it", R"(["]"],)" + beyond,
         JsonComments::refused, "nested deeper"},
        {"brackets in comments", "// " + beyond + "\n/* " + beyond + " */[1]",
         JsonComments::ignored, nullptr},
        {"a line comment ends at a CR", "// x\r" + beyond,
         JsonComments::ignored, "nested deeper"},
        {"a line comment ends at a NUL", std::string("// x\0", 5) + beyond,
         JsonComments::ignored, "nested deeper"},
        {"a quote in a comment does not hide brackets",
         "/* \" */" + beyond + "/* \" */", JsonComments::ignored,
         "nested deeper"},
        {"not JSON", "{\"a\":", JsonComments::refused, "parse error"},
        {"a comment where none is allowed", "// x\n[1]", JsonComments::refused,
         "parse error"},
        {"a number beyond a double", "[1e400]", JsonComments::refused,
         "number overflow"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // On success the document must hold a value. On failure the error must contain the
        // expected part and the document must stay null.
        const auto parsed = tarnel::parseJson(c.text, c.comments);
        if (c.error == nullptr)
        {
            EXPECT_TRUE(parsed.ok()) << parsed.error;
            EXPECT_FALSE(parsed.document.is_null());
        }
        else
        {
            EXPECT_FALSE(parsed.ok());
            EXPECT_THAT(parsed.error, HasSubstr(c.error));
            EXPECT_TRUE(parsed.document.is_null());
        }
    }
}

} // namespace
