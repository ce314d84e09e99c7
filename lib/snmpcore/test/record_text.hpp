// The text of a record's fixed-width field (which may lack its NUL).
#pragma once

#include <cstring>
#include <string>

namespace snmptest
{

template <std::size_t N>
std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

} // namespace snmptest
