// D-Bus object path elements: the text between two '/' of an object path.
#pragma once

#include <string_view>

namespace tarnel
{

// True when `element` may stand between two '/' of a D-Bus object path:
// not empty, and only ASCII letters, digits and '_'. A name that is to
// become part of an object path is checked here before the path is built.
constexpr bool isObjectPathElement(std::string_view element)
{
    if (element.empty())
    {
        return false;
    }
    for (char c : element)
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
