/* Outside text in log lines, with its control characters escaped.
 *
 * A value that came from outside (a D-Bus argument, a file, a device) may
 * hold a newline or a terminal escape; written to syslog, the journal or a
 * terminal as it stands it could end the line and forge the next entry.
 * Every log path (the syslog sink, TARNEL_LOG, journal entries) runs its
 * arguments through this helper, and so do the lines printed to standard
 * output or standard error with tarnel_print_text(); the fixed message
 * texts are written unchanged.
 *
 * Escapes: newline "\n", carriage return "\r", tab "\t", every other byte
 * below 0x20 and DEL as "\xHH" (two lower-case hex digits). The characters
 * a terminal acts on beyond them have each byte of their UTF-8 form written
 * as "\xHH" the same way: the C1 controls U+0080-U+009F (U+009B is "\xc2\x9b"),
 * the line and paragraph separators U+2028 and U+2029, the direction
 * embeddings and overrides U+202A-U+202E and isolates U+2066-U+2069; so is
 * the start of one of them cut off by the end of the text. Other bytes,
 * UTF-8 included, stay as they are. Compiles as C and C++. */
#ifndef TARNEL_LOG_TEXT_H
#define TARNEL_LOG_TEXT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* Writes the escaped form of the NUL-terminated `text` into `out` (size
 * bytes, always NUL-terminated when size > 0, cut at a whole escape) and
 * returns the length the whole escaped text needs, like snprintf. */
size_t tarnel_escape_log_text(const char* text, char* out, size_t size);

/* fprintf to `stream` with what %s and %c put in escaped, as the log paths
 * write it; the whole text goes out in one write. Returns the number of
 * bytes written, or -1 when the text could not be made or written. */
int tarnel_print_text(FILE* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/* tarnel_print_text() with a va_list. */
int tarnel_vprint_text(FILE* stream, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

#ifdef __cplusplus
}

#include <string>
#include <string_view>

namespace tarnel
{

/* The escaped form of `text`. */
std::string escapeLogText(std::string_view text);

/* True when `text` has nothing to escape (escapeLogText(text) == text), so
 * that a hot path can copy it as it is. */
bool isPlainLogText(std::string_view text);

/* printf-formats `format` with `args`, escaping what the arguments of %s
 * and %c put in; the format's own text (its newlines too) is kept. */
std::string formatLogText(const char* format, va_list args);

} // namespace tarnel
#endif

#endif
