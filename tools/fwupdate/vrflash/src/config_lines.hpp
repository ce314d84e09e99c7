// Reading the configuration file as text: whole lines, blank-separated
// tokens, hexadecimal words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tarnel/read_file.hpp>
#include <vector>

namespace vrflash
{

// The file's lines, whole, without their line end ("\n" or "\r\n"). Only
// a regular file is read (whole, whatever its size; a directory, FIFO or
// device is refused before a byte is read); the result says what kept it
// from being read (its text is moved into `lines`).
tarnel::FileText readConfigLines(const std::string& path,
                                 std::vector<std::string>& lines);

// The blank-separated (space, tab, CR) tokens of a line.
std::vector<std::string_view> splitTokens(std::string_view line);

// A 32-bit hexadecimal number, with or without "0x"; nullopt for anything
// else (empty, other characters, more than 32 bits).
std::optional<std::uint32_t> parseHexWord(std::string_view token);

// What the hexadecimal digits at the start of a text make.
enum class LeadingHex
{
    none,     // no digit (after blanks and an optional "0x")
    number,   // a number of at most 32 bits
    tooLarge, // more than 32 bits
};

// The number of the hexadecimal digits that `text` begins with, after
// blanks and an optional "0x"; whatever follows them is not looked at.
LeadingHex leadingHexWord(std::string_view text, std::uint32_t& value);

} // namespace vrflash
