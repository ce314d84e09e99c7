// Names that are put into SQL text (tables, columns) rather than bound.
#pragma once

#include <string_view>

namespace tarnel
{

// True for a plain SQL name, [A-Za-z_][A-Za-z0-9_]*: one that stands in a
// statement unquoted and cannot change what the statement does. A table or
// column name from outside is checked here before it goes into SQL text.
constexpr bool isPlainSqlName(std::string_view name)
{
    if (name.empty() || (name.front() >= '0' && name.front() <= '9'))
    {
        return false;
    }
    for (char c : name)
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
