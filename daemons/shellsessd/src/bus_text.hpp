// Text from a file made fit for a D-Bus string: the bus accepts valid UTF-8
// only (no overlong forms, no surrogates, nothing above U+10FFFF, no NUL),
// and sd-bus refuses to send a message holding anything else.
#pragma once

#include <string>
#include <string_view>

namespace shellsess
{

// `text` with every byte that does not start a valid UTF-8 sequence, and
// every NUL, replaced by U+FFFD.
std::string busText(std::string_view text);

} // namespace shellsess
