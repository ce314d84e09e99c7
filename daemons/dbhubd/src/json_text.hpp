// JSON texts written straight into a buffer, byte for byte as
// nlohmann::json::dump() writes them (the form callers of select parse).
#pragma once

#include "text_buffer.hpp"

#include <cstddef>
#include <cstdint>

namespace dbhub
{

// Appends `size` bytes of `text` as a JSON string: quote, backslash and the
// control characters U+0000..U+001F escaped (\b \t \n \f \r, else \u00xx),
// everything else as it is. Text that is not valid UTF-8 throws
// InvalidArgument, and `out` is then left with part of it.
void appendJsonString(TextBuffer& out, const char* text, std::size_t size);

// Appends an integer.
void appendJsonInteger(TextBuffer& out, int64_t value);

// Appends a real in its shortest form that reads back the same ("2.5",
// "1.0", "1e+100"); "null" when it is not finite.
void appendJsonReal(TextBuffer& out, double value);

} // namespace dbhub
