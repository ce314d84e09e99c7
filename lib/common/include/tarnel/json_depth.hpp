// The nesting limit of outside JSON, in one place.
//
// A document of a hundred thousand nested lists is a few hundred KiB; the
// code that copies, prints or compares a parsed document recurses once per
// level and overflows the stack on it. No file or answer the system reads
// needs more than a handful of levels, so every reader of outside JSON
// refuses text nested deeper than jsonDepthLimit before it parses it:
// through tarnel::parseJson() (tarnel/json_parse.hpp), or, for a reader
// with another JSON library, through jsonDepthWithin() itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnel
{

// The deepest nesting of arrays and objects accepted: a top-level object
// holding an array of objects is 3 levels deep.
inline constexpr std::size_t jsonDepthLimit = 64;

// The message for text refused by jsonDepthWithin().
inline constexpr const char* jsonTooDeepText = "nested deeper than 64 levels";
static_assert(jsonDepthLimit == 64, "jsonTooDeepText names the limit");

// True when no array or object in `text` lies deeper than jsonDepthLimit.
// Brackets inside strings and comments are not counted; text that is not
// JSON is measured as far as a parser could read it, so a text accepted
// here never takes a parser deeper than the limit. Reads `text` once,
// without recursion.
bool jsonDepthWithin(std::string_view text);

} // namespace tarnel
