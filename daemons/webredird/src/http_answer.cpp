/*
 * Builds each answer by appending the status line and fields to one string reserved up front.
 */
#include "http_answer.hpp"

#include <string_view>

namespace webredir
{

namespace
{

// A field value as the field container stores it: without leading or
// trailing spaces and tabs.
std::string_view trimmed(std::string_view value)
{
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos)
    {
        return {};
    }
    // This keeps the text from the first to the last non-blank character, so " a b\t" gives "a b".
    return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::string answerText(unsigned version,
                       const std::optional<std::string>& location)
{
    std::string text;
    text.reserve(128 + (location ? location->size() : 0));
    text += "HTTP/";
    // Two digits, one on each side of the dot: 11 gives "1.1" and 10 gives "1.0". This holds only
    // within the 1 to 99 range.
    text += static_cast<char>('0' + version / 10);
    text += '.';
    text += static_cast<char>('0' + version % 10);
    text += location ? " 307 Temporary Redirect\r\n" : " 404 Not Found\r\n";
    // HTTP/1.0 closes by default, so only 1.1 and later need the field.
    if (version >= 11)
    {
        text += "Connection: close\r\n";
    }
    if (location)
    {
        text += "Location: ";
        text += trimmed(*location);
        text += "\r\n";
    }
    else
    {
        text += "Content-Type: text/plain\r\n";
    }
    text += "Content-Length: 0\r\n\r\n";
    return text;
}

} // namespace webredir
