// Parsing outside JSON text: the one way every reader of a file or an
// answer it does not control turns text into a document.
// Header only; the includer needs the JSON library (json_dep).
//
// The text is refused when it is nested deeper than jsonDepthLimit
// (tarnel/json_depth.hpp) or is not JSON; the caller reports `error` in
// its own words and keeps what it had.
#pragma once

#include "tarnel/json_depth.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tarnel
{

struct ParsedJson
{
    nlohmann::json document; // null when refused
    // Empty when parsed; else jsonTooDeepText, or the JSON library's
    // message for text that is not JSON ("[json.exception.parse_error.101]
    // parse error at line 1, column 2: ...").
    std::string error;

    bool ok() const
    {
        return error.empty();
    }
    bool tooDeep() const
    {
        return error == jsonTooDeepText;
    }
};

enum class JsonComments
{
    refused,
    ignored, // "//" and "/* */" comments read as blanks
};

inline ParsedJson parseJson(std::string_view text,
                            JsonComments comments = JsonComments::refused)
{
    ParsedJson parsed;
    if (!jsonDepthWithin(text))
    {
        parsed.error = jsonTooDeepText;
        return parsed;
    }
    try
    {
        parsed.document = nlohmann::json::parse(
            text, nullptr, true, comments == JsonComments::ignored);
    }
    // parse_error, or out_of_range for a number such as 1e400.
    catch (const nlohmann::json::exception& e)
    {
        parsed.error = e.what();
    }
    return parsed;
}

} // namespace tarnel
