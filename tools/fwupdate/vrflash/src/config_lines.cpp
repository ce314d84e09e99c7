/*
 * Turns the file into lines and lines into numbers for the configuration reader. readConfigLines
 * splits the whole text at line ends, and splitTokens cuts a line at blanks. parseHexWord takes a
 * token only when all of it is one 32-bit hexadecimal number, while leadingHexWord takes just the
 * digits a text starts with.
 */
#include "config_lines.hpp"

#include <charconv>
#include <sstream>

namespace vrflash
{

tarnel::FileText readConfigLines(const std::string& path,
                                 std::vector<std::string>& lines)
{
    lines.clear();
    auto file = tarnel::readRegularFile(path);
    // The text is moved into the stream and the result's text cleared, so the lines are the only
    // copy the caller gets.
    std::istringstream text(std::move(file.text));
    file.text.clear();
    std::string line;
    while (std::getline(text, line))
    {
        // Only one trailing CR is removed, so "\r\n" line ends read like "\n"; a final line
        // without a line end is still kept.
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        lines.push_back(std::move(line));
    }
    return file;
}

std::vector<std::string_view> splitTokens(std::string_view line)
{
    constexpr std::string_view kBlanks = " \t\r";
    std::vector<std::string_view> tokens;
    std::size_t start = line.find_first_not_of(kBlanks);
    while (start != std::string_view::npos)
    {
        // For the last token end is npos, and substr takes the rest of the line.
        const std::size_t end = line.find_first_of(kBlanks, start);
        tokens.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(kBlanks, end);
    }
    return tokens;
}

std::optional<std::uint32_t> parseHexWord(std::string_view token)
{
    if (token.starts_with("0x") || token.starts_with("0X"))
    {
        token.remove_prefix(2);
    }
    std::uint32_t value = 0;
    const char* end = token.data() + token.size();
    const auto [used, error] = std::from_chars(token.data(), end, value, 16);
    // A bare "0x" leaves an empty token, refused here; more than eight significant digits give an
    // out-of-range error.
    if (token.empty() || error != std::errc() || used != end)
    {
        return std::nullopt;
    }
    return value;
}

LeadingHex leadingHexWord(std::string_view text, std::uint32_t& value)
{
    const auto start = text.find_first_not_of(" \t\r");
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    if (text.starts_with("0x") || text.starts_with("0X"))
    {
        text.remove_prefix(2);
    }
    std::uint32_t number = 0;
    const auto [used, error] =
        std::from_chars(text.data(), text.data() + text.size(), number, 16);
    // Checked before the digit test, since digits were consumed even when the number overflowed;
    // `value` is written only for a number.
    if (error == std::errc::result_out_of_range)
    {
        return LeadingHex::tooLarge;
    }
    if (error != std::errc() || used == text.data())
    {
        return LeadingHex::none;
    }
    value = number;
    return LeadingHex::number;
}

} // namespace vrflash
