#include "tarnel/json_depth.hpp"

namespace tarnel
{

namespace
{

// The bytes that end a "//" comment for the JSON library.
constexpr std::string_view lineCommentEnds("\n\r\0", 3);

} // namespace

bool jsonDepthWithin(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t at = 0;
    while (at < text.size())
    {
        const char c = text[at++];
        switch (c)
        {
            case '[':
            case '{':
                if (++depth > jsonDepthLimit)
                {
                    return false;
                }
                break;
            case ']':
            case '}':
                depth -= depth > 0 ? 1 : 0;
                break;
            case '"':
                // To the closing quote; a backslash takes the next byte.
                while (at < text.size() && text[at] != '"')
                {
                    at += text[at] == '\\' ? 2 : 1;
                }
                ++at;
                break;
            case '/':
                // A comment, where the parser allows one; elsewhere the
                // parser stops here. A line comment ends where the
                // parser ends it: at LF, CR or NUL.
                if (at < text.size() && text[at] == '/')
                {
                    const auto end = text.find_first_of(lineCommentEnds, at);
                    at = end == std::string_view::npos ? text.size() : end;
                }
                else if (at < text.size() && text[at] == '*')
                {
                    const auto end = text.find("*/", at + 1);
                    at = end == std::string_view::npos ? text.size() : end + 2;
                }
                break;
            default:
                break;
        }
    }
    return true;
}

} // namespace tarnel
