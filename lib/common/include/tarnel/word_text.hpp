// Text made only of ASCII letters, digits and '_', the one character class
// that names from outside are held to before they become part of an object
// path or of SQL text.
#pragma once

#include <string_view>

namespace tarnel
{

// True when `text` is not empty and holds only ASCII letters, digits and
// '_'.
constexpr bool isWordText(std::string_view text)
{
    if (text.empty())
    {
        return false;
    }
    for (char c : text)
    {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       (c >= '0' && c <= '9') || c == '_';
        if (!allowed)
        {
            return false;
        }
    }
    return true;
}

} // namespace tarnel
