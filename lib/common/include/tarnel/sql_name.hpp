// Names that are put into SQL text (tables, columns) rather than bound.
#pragma once

#include "tarnel/word_text.hpp"

#include <string_view>

namespace tarnel
{

// True for a plain SQL name, [A-Za-z_][A-Za-z0-9_]*: one that stands in a
// statement unquoted and cannot change what the statement does. A table or
// column name from outside is checked here before it goes into SQL text.
constexpr bool isPlainSqlName(std::string_view name)
{
    return isWordText(name) && !(name.front() >= '0' && name.front() <= '9');
}

} // namespace tarnel
