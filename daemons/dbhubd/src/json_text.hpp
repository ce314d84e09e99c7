// JSON texts written straight into a buffer, byte for byte as
// nlohmann::json::dump() writes them (the form callers of select parse).
#pragma once

#include "text_buffer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
// at a time. (Inline, as the 32-bit setInteger() below: select calls them
// for every value of every row.)
inline bool isPlainText(const char* text, std::size_t size)
{
    static constexpr auto plainByte = [] {
        std::array<bool, 256> t{};
        for (unsigned c = 0x20; c < 0x7f; ++c)
        {
            t[c] = c != '"' && c != '\\';
        }
        return t;
    }();
    if (size < 8)
    {
        for (std::size_t i = 0; i < size; ++i)
        {
            if (!plainByte[static_cast<unsigned char>(text[i])])
            {
                return false;
            }
        }
        return true;
    }
    // Per byte of a word, the top bit of the result is set when the byte is
    // below 0x20, at or above 0x7f, a quote or a backslash. A borrow or a
    // carry between bytes comes only from a byte that sets its own.
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t tops = 0x8080808080808080;
    auto refused = [](uint64_t word) {
        const uint64_t quote = word ^ (ones * '"');
        const uint64_t backslash = word ^ (ones * '\\');
        return ((word - ones * 0x20) & ~word) | ((word + ones) | word) |
               ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash);
    };
    uint64_t found = 0;
    uint64_t word = 0;
    for (std::size_t i = 0; i + 8 <= size; i += 8)
    {
        std::memcpy(&word, text + i, 8);
        found |= refused(word);
    }
    // The last eight bytes, which may overlap the words before.
    std::memcpy(&word, text + size - 8, 8);
    found |= refused(word);
    return (found & tops) == 0;
}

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
    // Where a 32-bit integer's text ends: its shortest (1 byte) starts
    // `readable` bytes before the end of bytes_, so the bytes readable
    // after any of them lie in bytes_; its longest (11 bytes) fits before.
    static constexpr std::size_t integerEnd = capacity - readable + 1;
    static_assert(integerEnd >= 11);

    std::size_t start_ = 0;
    std::size_t size_ = 0;
    // Last: a read past the digits leaves the object (the test builds one
    // against a page that cannot be read).
    std::array<char, capacity> bytes_{};
};

inline void JsonNumber::setInteger(int32_t value)
{
    // "00" "01" ... "99"
    static constexpr auto pairs = [] {
        std::array<char, 200> t{};
        for (unsigned i = 0; i < 100; ++i)
        {
            t[2 * i] = static_cast<char>('0' + i / 10);
            t[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return t;
    }();
    char* const end = bytes_.data() + integerEnd;
    char* first = end;
    uint32_t left = value < 0 ? 0U - static_cast<uint32_t>(value)
                              : static_cast<uint32_t>(value);
    while (left >= 100)
    {
        const uint32_t two = left % 100;
        left /= 100;
        first -= 2;
        std::memcpy(first, &pairs[2 * two], 2);
    }
    if (left >= 10)
    {
        first -= 2;
        std::memcpy(first, &pairs[2 * left], 2);
    }
    else
    {
        *--first = static_cast<char>('0' + left);
    }
    if (value < 0)
    {
        *--first = '-';
    }
    start_ = static_cast<std::size_t>(first - bytes_.data());
    size_ = static_cast<std::size_t>(end - first);
}

} // namespace dbhub
