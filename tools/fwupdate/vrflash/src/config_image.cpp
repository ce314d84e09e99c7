/*
 * Turns the configuration file's lines into a ConfigImage in three passes over the same line
 * vector. scanHeader reads the checksum label and the XV code, up to and including the first
 * "//XV" line. A sizing pass over the partial sections sums their command sizes into the image's
 * own section entries. readSection then finds each section again, fixes its size and packs its
 * words into bytes. findSection and lineWords serve every pass, and any token that is not a 32-bit
 * hexadecimal word refuses the whole file; the partial sizes must be written before readSection
 * runs, since it takes them from the image.
 */
#include "config_image.hpp"

#include "config_lines.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <tarnel/log_text.h>

namespace vrflash
{

namespace
{

constexpr std::string_view kChecksumText = "Configuration Checksum : ";
// Every section header line holds this mark itself, so it also ends the section before it; "[End"
// ends the last one.
constexpr std::string_view kSectionMark = "//XV";
constexpr std::string_view kEndMark = "[End";

using Lines = std::vector<std::string>;

// The data lines of a section: [first, end).
struct LineRange
{
    std::size_t first = 0;
    std::size_t end = 0;
};

bool holds(const std::string& line, std::string_view text)
{
    return line.find(text) != std::string::npos;
}

// The lines after the first one holding `header`, up to the next line
// holding "//XV" or "[End"; nullopt when no line holds the header.
std::optional<LineRange> findSection(const Lines& lines, const char* header)
{
    // Only the first line holding the header opens the section; a repeat of that header is never
    // read as one.
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        if (!holds(lines[i], header))
        {
            continue;
        }
        // The search for the end starts after the header line, which itself holds "//XV"; a header
        // followed at once by a mark gives an empty range, with first equal to end.
        LineRange range{i + 1, i + 1};
        while (range.end < lines.size() &&
               !holds(lines[range.end], kSectionMark) &&
               !holds(lines[range.end], kEndMark))
        {
            ++range.end;
        }
        return range;
    }
    return std::nullopt;
}

// Every token of line `index` as a 32-bit hexadecimal word; nullopt after
// a message when one is not.
std::optional<std::vector<std::uint32_t>> lineWords(const Lines& lines,
                                                    std::size_t index)
{
    std::vector<std::uint32_t> words;
    // A line with no tokens gives an empty vector, which the section passes skip and scanHeader
    // refuses as lacking an XV code.
    for (const auto token : splitTokens(lines[index]))
    {
        const auto word = parseHexWord(token);
        if (!word)
        {
            tarnel_print_text(stdout,
                              "[pelio] Line %zu: \"%.*s\" is not a 32-bit "
                              "hexadecimal word, file refused.\n",
                              index + 1, static_cast<int>(token.size()),
                              token.data());
            return std::nullopt;
        }
        words.push_back(*word);
    }
    return words;
}

// "Configuration Checksum : " and the XV code, up to the first "//XV" line.
bool scanHeader(const Lines& lines, const std::string& path, ConfigImage& image)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        const std::string& line = lines[i];
        // Every line up to the first "//XV" line is searched for the label, so a later label line
        // overwrites an earlier value, and labels after that line are never seen.
        if (const auto at = line.find(kChecksumText); at != std::string::npos)
        {
            // The hexadecimal digits right behind the label; what follows
            // them is not part of the number.
            std::uint32_t value = 0;
            switch (leadingHexWord(
                std::string_view(line).substr(at + kChecksumText.size()),
                value))
            {
                // A label without digits is only reported: totalChecksum stays empty and loading
                // goes on.
                case LeadingHex::none:
                    std::printf("[pelio] Line %zu: no hexadecimal number "
                                "after the configuration checksum label.\n",
                                i + 1);
                    break;
                case LeadingHex::tooLarge:
                    // It could never match the controller's 32-bit CRC.
                    std::printf("[pelio] Line %zu: the configuration "
                                "checksum is larger than 32 bits, file "
                                "refused.\n",
                                i + 1);
                    return false;
                case LeadingHex::number:
                    image.totalChecksum = value;
                    std::printf("[pelio] TotalChecksum = %#x\n", value);
                    break;
            }
        }
        // The first line holding "//XV" ends the header scan whatever follows: it either yields
        // the XV code or refuses the file.
        if (!holds(line, kSectionMark))
        {
            continue;
        }
        std::optional<std::vector<std::uint32_t>> words;
        // The first section header may be the file's last line; then words stays empty and the
        // file is refused below.
        if (i + 1 < lines.size())
        {
            words = lineWords(lines, i + 1);
            if (!words)
            {
                return false;
            }
        }
        if (!words || words->size() < 2)
        {
            std::printf("[pelio] Line %zu: no XV code (an address and a "
                        "word after the first section header), file "
                        "refused.\n",
                        i + 2);
            return false;
        }
        // Token 0 is the address, so token 1 is the first data word, and bits 8 to 15 of it make
        // the code: "0 00001A00" gives 0x1A.
        image.xvCode = static_cast<std::uint8_t>((*words)[1] >> 8);
        std::printf("[pelio] XVCode = %#x\n", image.xvCode);
        return true;
    }
    // Reached only when no line holds "//XV".
    tarnel_print_text(stdout,
                      "[pelio] %s: no section (no line holding \"//XV\"), "
                      "file refused.\n",
                      path.c_str());
    return false;
}

// Commands of the partial sections, counted over the whole run for the
// debug lines.
struct CommandCounters
{
    int page0 = 0;
    int page1 = 0;
};

// NOLINTNEXTLINE(readability-identifier-naming)
bool GetPartialSectionsNeedsBytes(const Lines& lines, const SectionKind& kind,
                                  CommandCounters& counters,
                                  std::uint32_t& size)
{
    // Summed in 64 bits: no count of commands wraps it into a small size.
    std::uint64_t sum = 0;
    // An absent section sums nothing and gives size 0, which readSection then accepts as a partial
    // section with nothing to program.
    if (const auto range = findSection(lines, kind.header))
    {
        for (std::size_t i = range->first; i < range->end; ++i)
        {
            const auto words = lineWords(lines, i);
            if (!words)
            {
                return false;
            }
            // Only lines whose address token is 0 carry a command; blank lines and other addresses
            // are skipped, though their tokens were already checked.
            if (words->empty() || (*words)[0] != 0)
            {
                continue;
            }
            if (words->size() < 3)
            {
                std::printf("[pelio] Line %zu: a partial section's command "
                            "without a size, file refused.\n",
                            i + 1);
                return false;
            }
            const std::uint32_t command = (*words)[1];
            // The top byte of the second token picks the page for the debug line: page 0 prints
            // bits 16 and up, page 1 only bits 16 to 23, and other pages print nothing but still
            // add to the sum.
            if (command >> 24 == 0)
            {
                std::printf("[pelio] Page 0: Cmd[%d] = %d\n", counters.page0++,
                            static_cast<int>(command >> 16));
            }
            else if (command >> 24 == 1)
            {
                std::printf("[pelio] Page 1: Cmd[%d] = %d\n", counters.page1++,
                            static_cast<int>((command >> 16) & 0xFF));
            }
            // Third tokens 00010020 and 0000000C add 0x20 + 0x0C = 44 bytes.
            sum += (*words)[2] & 0xFFFF;
        }
    }
    // Clamped, so the later check against the section buffer refuses an oversized sum rather than
    // seeing a wrapped small value.
    size = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, UINT32_MAX));
    std::printf("[pelio] GetPartialSectionsNeedsBytes(), %s: Size = %u\n",
                kind.header, size);
    return true;
}

// The section's first words, least significant byte first, up to `bytes`
// (a whole number of words, at most the section buffer); the words after
// them are checked, not taken.
// NOLINTNEXTLINE(readability-identifier-naming)
bool ParseXDPEConfigFile(const Lines& lines, const LineRange& range,
                         std::size_t bytes, std::vector<std::uint8_t>& data)
{
    // Cleared first so bytes already in the caller's vector never count toward `bytes`.
    data.clear();
    for (std::size_t i = range.first; i < range.end; ++i)
    {
        const auto words = lineWords(lines, i);
        if (!words)
        {
            return false;
        }
        // Token 0, the address, is skipped; whole words are taken while fewer than `bytes` bytes
        // are held, so with `bytes` a multiple of 4 the result is exactly `bytes` or short of it.
        for (std::size_t w = 1; w < words->size() && data.size() < bytes; ++w)
        {
            for (int shift = 0; shift < 32; shift += 8)
            {
                // Least significant byte first: 0x11223344 gives 44 33 22 11.
                data.push_back(static_cast<std::uint8_t>((*words)[w] >> shift));
            }
        }
    }
    return true;
}

// The section's size and words, checked against each other.
bool readSection(const Lines& lines, const SectionKind& kind,
                 SectionImage& section)
{
    // The code is set even for an absent section, so get_section_size can find its entry.
    section.code = kind.code;
    const auto range = findSection(lines, kind.header);
    if (!range)
    {
        // Only partial sections, with bytes 0, may be missing; their size from the sizing pass is
        // then 0.
        if (kind.bytes == 0)
        {
            return true; // a partial section may be absent
        }
        std::printf("[pelio] Section %#x (\"%s\") is missing, file "
                    "refused.\n",
                    kind.code, kind.header);
        return false;
    }
    // A partial section keeps the size the sizing pass wrote into this same entry.
    if (kind.bytes != 0)
    {
        section.size = kind.bytes;
    }
    if (section.size > kSectionBufferBytes)
    {
        std::printf("[pelio] Section %#x needs %u bytes, more than the %u "
                    "a section holds, file refused.\n",
                    kind.code, section.size, kSectionBufferBytes);
        return false;
    }
    if (section.size == 0)
    {
        return true; // nothing is programmed of it
    }
    // The words the section's size asks for; more may follow.
    const std::size_t expected = (section.size + 3) / 4 * 4;
    if (!ParseXDPEConfigFile(lines, *range, expected, section.data))
    {
        return false;
    }
    // Fewer data words than the size needs refuses the file; surplus words were only checked.
    if (section.data.size() < expected)
    {
        std::printf("[pelio] Section %#x holds %zu bytes of words, %zu "
                    "expected for its %u bytes, file refused.\n",
                    kind.code, section.data.size(), expected, section.size);
        return false;
    }
    return true;
}

} // namespace

std::optional<ConfigImage> loadConfigImage(const std::string& path)
{
    Lines lines;
    const auto file = readConfigLines(path, lines);
    using Status = tarnel::FileText::Status;
    // Only Status::ok goes on; every other status ends with a message and nullopt.
    switch (file.status)
    {
        case Status::cannotOpen:
            tarnel_print_text(stdout, "\r\n[pelio] Failed to open %s\n",
                              path.c_str());
            return std::nullopt;
        case Status::tooLarge: // no bound is asked for
        case Status::notRegularFile:
        case Status::readFailed:
            tarnel_print_text(stdout, "[pelio] Failed to read %s: %s\n",
                              path.c_str(), file.reason.c_str());
            return std::nullopt;
        case Status::ok:
            break;
    }
    // A readable but empty file is refused here with its own message rather than by scanHeader.
    if (lines.empty())
    {
        tarnel_print_text(stdout,
                          "[pelio] %s is empty, not a configuration file.\n",
                          path.c_str());
        return std::nullopt;
    }
    ConfigImage image;
    if (!scanHeader(lines, path, image))
    {
        return std::nullopt;
    }
    CommandCounters counters;
    // Sizing pass: only partial sections are sized, straight into image.sections[i], with one
    // counter set shared across them so their debug lines keep numbering.
    for (std::size_t i = 0; i < kSections.size(); ++i)
    {
        if (kSections[i].bytes != 0)
        {
            continue;
        }
        if (!GetPartialSectionsNeedsBytes(lines, kSections[i], counters,
                                          image.sections[i].size))
        {
            return std::nullopt;
        }
    }
    // Reading pass in kSections order, with sections[i] matching kSections[i]; partialSize adds
    // each partial section's final size, 0 when it is absent.
    for (std::size_t i = 0; i < kSections.size(); ++i)
    {
        if (!readSection(lines, kSections[i], image.sections[i]))
        {
            return std::nullopt;
        }
        if (kSections[i].bytes == 0)
        {
            image.partialSize += image.sections[i].size;
        }
    }
    return image;
}

void get_section_size(const ConfigImage& image, std::uint8_t code,
                      std::uint32_t& size)
{
    // The first section with the code wins; with no match `size` keeps what the caller put in it.
    for (const auto& section : image.sections)
    {
        if (section.code == code)
        {
            size = section.size;
            return;
        }
    }
}

} // namespace vrflash
