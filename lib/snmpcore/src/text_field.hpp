// Fixed-width text fields of the records: copies bounded by the field's
// width, and reads that never run past a field that lacks its NUL.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace snmpcore
{

// Copies `text` into a field of `width` bytes: a shorter text is
// NUL-padded to the field's end, a longer one is cut to the width and has
// no terminating NUL (the records' convention).
inline void copyText(char* field, std::size_t width, std::string_view text)
{
    std::size_t n = std::min(text.size(), width);
    if (n > 0)
    {
        std::memcpy(field, text.data(), n);
    }
    std::memset(field + n, 0, width - n);
}

template <std::size_t N>
void copyText(char (&field)[N], std::string_view text)
{
    copyText(field, N, text);
}

// The text held by a field, which may fill it without a NUL.
template <std::size_t N>
std::string_view fieldText(const char (&field)[N])
{
    return std::string_view(field, strnlen(field, N));
}

// A NUL-terminated text, or empty for NULL.
inline std::string_view orEmpty(const char* text)
{
    return text != nullptr ? std::string_view(text) : std::string_view();
}

} // namespace snmpcore
