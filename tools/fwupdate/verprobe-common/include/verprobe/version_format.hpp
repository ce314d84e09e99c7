// The version format given on the command line, and the version text it
// makes.
//
// The format reaches printf only after version_format_problem() found
// nothing wrong with it: literal text of any byte but a control character
// (bytes from 80h, UTF-8 text for one, included), "%%", and conversions of
// the kind the tool passes. Integers: up to 8 of d i o u x X c, with the
// flags "-+ #0", a width and a precision of at most three digits each and the
// length h, hh or l (with l the value goes as a long, for lc as a wide
// character); the 8 values are always there, so fewer conversions are
// fine. What the C standard leaves undefined is refused too: the flag '#'
// other than with o, x and X, and the flag '0', a precision or the length
// h with c. Text: at most one s, with the flag "-", width and precision
// (without it the format is a fixed text).
// Never '*' (a width taken from the arguments), '%n' (a write through
// them), a '$' position, another length or another conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace verprobe
{

enum class FormatKind
{
    Integers, // the byte and i2c tools: 8 unsigned values
    Text,     // the smbus tool: one text of 8 bytes
};

constexpr std::size_t kVersionValues = 8;
using VersionValues = std::array<unsigned, kVersionValues>;

// The version buffer: 64 bytes, "---" until a version is read.
constexpr std::size_t kVersionBufferSize = 64;
using VersionBuffer = std::array<char, kVersionBufferSize>;
constexpr const char* kNoVersion = "---";
VersionBuffer empty_version_buffer();

// nullptr when `format` may be used for `kind`, else what is wrong with it.
const char* version_format_problem(const char* format, FormatKind kind);

// The format (checked for FormatKind::Integers) applied to the 8 values,
// cut to `room` - 1 characters.
void format_version(char* out, std::size_t room, const char* format,
                    const VersionValues& values);

// The format (checked for FormatKind::Text) applied to the 8 bytes taken as
// a text (ended at the first zero byte, or after the 8th), cut to
// `room` - 1 characters.
void format_version_text(char* out, std::size_t room, const char* format,
                         const std::array<std::uint8_t, 8>& bytes);

// True when every character of `text` before its first zero byte, within
// `size` bytes, is printable.
bool version_is_printable(const char* text, std::size_t size);

} // namespace verprobe
