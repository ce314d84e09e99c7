/* Text for D-Bus strings and fixed-width fields.
 *
 * sd-bus refuses a string that is not valid UTF-8 under its rules (the
 * message is not built, -EINVAL): no overlong forms, no surrogates
 * (U+D800-U+DFFF), no noncharacters (U+FDD0-U+FDEF and every U+xFFFE and
 * U+xFFFF) and nothing above U+10FFFF. Text from devices, files or peers is
 * passed through dbusSafeText() before it goes on the bus. Compiles as C
 * and C++. */
#ifndef TARNEL_DBUS_TEXT_H
#define TARNEL_DBUS_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Length in bytes (1-4) of the character at `s` (at most `left` bytes are
 * read) when sd-bus takes it, else 0. NUL is taken as a character of one
 * byte. */
size_t tarnel_utf8_char_length(const char* s, size_t left);

/* Copies the first `length` bytes of `src` into `dst` (size bytes, always
 * NUL-terminated when size > 0); when they do not fit, the cut is moved back
 * to a character boundary, so no UTF-8 sequence is cut in half. Returns the
 * number of bytes copied. */
size_t tarnel_copy_text_field(char* dst, size_t size, const char* src,
                              size_t length);

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace tarnel
{

/* `text` with every byte sd-bus would refuse replaced by '?'. */
std::string dbusSafeText(std::string_view text);

} // namespace tarnel
#endif

#endif
