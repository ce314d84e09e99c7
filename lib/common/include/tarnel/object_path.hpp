// D-Bus object path elements: the text between two '/' of an object path.
#pragma once

#include "tarnel/word_text.hpp"

#include <string_view>

namespace tarnel
{

// True when `element` may stand between two '/' of a D-Bus object path:
// not empty, and only ASCII letters, digits and '_'. A name that is to
// become part of an object path is checked here before the path is built.
constexpr bool isObjectPathElement(std::string_view element)
{
    return isWordText(element);
}

} // namespace tarnel
