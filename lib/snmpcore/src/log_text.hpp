// Outside text (device names from a database) in a diagnostic line: control
// characters are shown escaped so they cannot forge or break lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace snmpcore
{

inline std::string logText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", u);
            out += escaped;
        }
        else
        {
            out += c;
        }
    }
    return out;
}

} // namespace snmpcore
