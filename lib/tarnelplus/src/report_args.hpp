// The argument list of the report calls: pairs of a printf format with one
// conversion and its argument, ended by a NULL format; each pair gives one
// "key=value" item. Internal to libtarnelplus.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarnelplus
{

// Formats each pair into one item, taking its argument with the type its
// conversion names. A format without exactly one supported conversion
// ends the list (message "alarmAndBackToCheck:fill_iovec_sprintf:vasprintf
// fail.") and the items made so far are returned.
std::vector<std::string> fill_iovec_sprintf(const char* first, va_list args);

// One item split at its first "=": the key part and the value (the whole
// item when it has no "=").
struct Item
{
    std::string_view key;
    std::string_view value;
};
Item splitItem(std::string_view item);

// The index of the first of `keys` that occurs in the item's key part, or
// -1 when none does.
int matchKey(std::string_view key,
             std::initializer_list<std::string_view> keys);

// A decimal number as std::stoi reads it (throws std::invalid_argument or
// std::out_of_range "stoi"), kept to its low 8 bits.
uint8_t lowByte(std::string_view value);
// A direction: any non-zero number counts as 1.
int direction(std::string_view value);

} // namespace tarnelplus
