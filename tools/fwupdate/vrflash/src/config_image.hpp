// The voltage regulator's configuration as the vendor's design tool writes
// it, read and checked before anything is sent to the controller.
//
// The file: header lines, among them "Configuration Checksum : <hex>"
// (CRC of the whole configuration: the hexadecimal digits right behind the
// label, whatever follows them; none, no checksum); then sections, each opened
// by a line holding its header text ("//XV0 Config", ...) and made of lines
// "<address> <word> <word> ..." (hexadecimal) up to the next line holding
// "//XV" or "[End". The first data line after the first "//XV" line gives
// the XV code: bits 8 to 15 of its first word. A partial section's size is
// the sum of the low 16 bits of the third token of its lines whose address
// is 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vrflash
{

// The largest section, and so the section buffer.
constexpr std::uint32_t kSectionBufferBytes = 604;
// The fixed sections together.
constexpr std::uint32_t kFixedSectionBytes = 1264;

struct SectionKind
{
    std::uint8_t code;   // the controller's section code
    const char* header;  // the line that opens the section in the file
    std::uint32_t bytes; // 0 for a partial section, sized by the file
};

// Every section, in the order they are programmed.
inline constexpr std::array<SectionKind, 9> kSections{{
    {0x04, "//XV0 Config", 604},
    {0x07, "//XV0 PMBus LoopA", 252},
    {0x09, "//XV0 PMBus LoopB", 252},
    {0x0D, "//XV0 FW SVID LoopA", 56},
    {0x0E, "//XV0 FW SVID LoopB", 56},
    {0x0F, "//XV0 FW SVID LoopD", 44},
    {0x0A, "//XV0 Partial Config", 0},
    {0x0B, "//XV0 Partial PMBus", 0},
    {0x11, "//XV0 Partial SVID", 0},
}};

struct SectionImage
{
    std::uint8_t code = 0;
    std::uint32_t size = 0; // bytes to program; 0: nothing to program
    // The section's words, least significant byte first: (size + 3) / 4
    // words, at most kSectionBufferBytes bytes.
    std::vector<std::uint8_t> data;
};

struct ConfigImage
{
    // The file's "Configuration Checksum", when it has one.
    std::optional<std::uint32_t> totalChecksum;
    std::uint8_t xvCode = 0;
    std::uint32_t partialSize = 0; // the partial sections together
    std::array<SectionImage, kSections.size()> sections;

    std::uint32_t totalSize() const
    {
        return partialSize + kFixedSectionBytes;
    }
};

// Reads the file, printing the header values and the partial sections'
// lines; nullopt after a message when it cannot be read or is refused (a
// checksum beyond 32 bits, a missing XV code or fixed section, a token
// that is not a 32-bit hexadecimal word, a section larger than the buffer or
// with fewer words than its size; a section's words beyond its size are not
// taken).
std::optional<ConfigImage> loadConfigImage(const std::string& path);

// The byte count of the section `code`; any other code leaves `size` as it
// is.
// NOLINTNEXTLINE(readability-identifier-naming)
void get_section_size(const ConfigImage& image, std::uint8_t code,
                      std::uint32_t& size);

} // namespace vrflash
