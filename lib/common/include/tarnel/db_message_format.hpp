// Message texts of the log databases, shared by the fault log and the event
// log families of libtarnel and the event list of libsnmpcore (compiled into
// each, exported by neither).
//
// A catalogue message is plain text with up to six "%s" places for the
// record's parameters. It is never handed to printf: formatMessage() puts
// the parameters in by itself, so a stray conversion in a catalogue text
// can neither read nor write memory.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tarnel::db
{

// Writes `format` into `out` (`size` bytes, always NUL-terminated when
// size > 0): the first args.size() "%s" take the arguments in order, "%%"
// gives "%", everything else (also a "%s" beyond the arguments) is copied
// as it is. The result is cut to size - 1 bytes, never inside a UTF-8
// character. Returns the length written.
std::size_t formatMessage(char* out, std::size_t size, std::string_view format,
                          std::span<const std::string_view> args);

// Copies `text` into the fixed field `out` of `size` bytes, cut to
// size - 1 bytes (never inside a UTF-8 character) and NUL-terminated.
// Returns the length written.
std::size_t copyField(char* out, std::size_t size, std::string_view text);

// The NUL-terminated text of a fixed field that may lack its terminator.
std::string_view fieldText(const char* field, std::size_t size);

} // namespace tarnel::db
