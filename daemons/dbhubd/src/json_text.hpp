// JSON texts written straight into a buffer, byte for byte as
// nlohmann::json::dump() writes them (the form callers of select parse).
#pragma once

#include "text_buffer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dbhub
{

// Appends `size` bytes of `text` as a JSON string: quote, backslash and the
// control characters U+0000..U+001F escaped (\b \t \n \f \r, else \u00xx),
// everything else as it is. Text that is not valid UTF-8 throws
// InvalidArgument, and `out` is then left with part of it.
void appendJsonString(TextBuffer& out, const char* text, std::size_t size);

// Whether every byte of `text` is printable ASCII (0x20 to 0x7e) other than
// the quote and the backslash: a JSON string holds such a text as it is, a
// log line too, and it has no NUL. Most texts are; eight bytes are tested
// at a time.
bool isPlainText(const char* text, std::size_t size);

// The text of a number, formatted once where it is written twice.
class JsonNumber
{
public:
    // An integer.
    void setInteger(int64_t value);
    // A 32-bit integer, the kind of most columns select reads: written
    // from its last digit back, two digits at a time.
    void setInteger(int32_t value);
    // A real in its shortest form that reads back the same ("2.5", "1.0",
    // "1e+100"); "null" when it is not finite.
    void setReal(double value);

    std::string_view view() const
    {
        return {bytes_.data() + start_, size_};
    }

    // The bytes readable from view().data() on, the number's and those
    // after it (for copies of a fixed size); no number is longer.
    static constexpr std::size_t readable = 32;

private:
    static constexpr std::size_t capacity = 64;
    // Where a 32-bit integer's text ends: its longest (11 bytes) starts
    // `readable` bytes before the end of bytes_.
    static constexpr std::size_t integerEnd = capacity - readable + 11;

    std::array<char, capacity> bytes_{};
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

} // namespace dbhub
