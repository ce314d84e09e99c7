// Configuration files for the tests, as the design tool writes them, and
// the checksum the controller should compute of what it stores.
#pragma once

#include <cstdint>
#include <cstdio>
#include <hwsim/crc32.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vrflash_test
{

struct SectionText
{
    std::uint8_t code;
    const char* header;
    std::uint32_t fixedBytes; // 0: a partial section
};

inline const std::vector<SectionText>& sectionTexts()
{
    static const std::vector<SectionText> table{
        {0x04, "//XV0 Config", 604},       {0x07, "//XV0 PMBus LoopA", 252},
        {0x09, "//XV0 PMBus LoopB", 252},  {0x0D, "//XV0 FW SVID LoopA", 56},
        {0x0E, "//XV0 FW SVID LoopB", 56}, {0x0F, "//XV0 FW SVID LoopD", 44},
        {0x0A, "//XV0 Partial Config", 0}, {0x0B, "//XV0 Partial PMBus", 0},
        {0x11, "//XV0 Partial SVID", 0},
    };
    return table;
}

class VrImage
{
public:
    // Every fixed section; the partial sections of the sizes given (0: the
    // section is left out; else at least 5 bytes: the command line holds a
    // command word and the size).
    explicit VrImage(std::uint8_t xvCode,
                     std::map<std::uint8_t, std::uint32_t> partialSizes = {})
    {
        for (const auto& section : sectionTexts())
        {
            std::uint32_t bytes = section.fixedBytes;
            if (bytes == 0)
            {
                bytes = partialSizes.count(section.code) != 0
                            ? partialSizes.at(section.code)
                            : 0;
            }
            if (bytes == 0)
            {
                continue;
            }
            std::vector<std::uint32_t> words((bytes + 3) / 4);
            for (std::size_t i = 0; i < words.size(); ++i)
            {
                words[i] = 0x9E3779B9U * (section.code * 1000U + i + 1);
            }
            if (section.fixedBytes == 0)
            {
                words[0] = 0x00A50000; // page 0, command A5h
                words[1] = bytes;
            }
            else if (section.code == 0x04)
            {
                words[0] = (words[0] & 0xFFFF00FFU) | xvCode << 8;
            }
            sections_[section.code] = {bytes, words};
        }
    }

    // The bytes the controller stores of section `code` (empty when the
    // image has none).
    std::vector<std::uint8_t> bytes(std::uint8_t code) const
    {
        const auto found = sections_.find(code);
        if (found == sections_.end())
        {
            return {};
        }
        std::vector<std::uint8_t> out;
        for (const auto word : found->second.words)
        {
            for (int shift = 0; shift < 32; shift += 8)
            {
                out.push_back(static_cast<std::uint8_t>(word >> shift));
            }
        }
        out.resize(found->second.bytes);
        return out;
    }

    // The controller's CRC of the whole configuration once it is stored.
    std::uint32_t checksum() const
    {
        std::uint32_t crc = 0;
        for (const auto& entry : sections_) // by ascending code
        {
            crc = hwsim::crc32(bytes(entry.first), crc);
        }
        return crc;
    }

    // The file. The checksum line stands after a long text, so its label
    // crosses what a reader of 39-character pieces would see as two lines.
    std::string text(std::optional<std::uint32_t> checksumInFile = {}) const
    {
        std::string out = "// XDPE15284 configuration, design tool "
                          "export\r\n";
        out += "//   Controller XDPE15284 rev A, "
               "Configuration Checksum : " +
               hex(checksumInFile.value_or(checksum())) + "\r\n";
        out += "// A comment line that is much longer than thirty-nine "
               "characters\r\n";
        for (const auto& table : sectionTexts())
        {
            const auto found = sections_.find(table.code);
            if (found == sections_.end())
            {
                continue;
            }
            out += std::string(table.header) + "\r\n";
            const auto& words = found->second.words;
            for (std::size_t at = 0; at < words.size(); at += 4)
            {
                char address[8];
                std::snprintf(address, sizeof(address), "%03zX", at * 4);
                out += address;
                for (std::size_t w = at; w < at + 4 && w < words.size(); ++w)
                {
                    out += " " + hex(words[w]).substr(2);
                }
                out += "\r\n";
            }
        }
        out += "[End Configuration Data]\r\n";
        return out;
    }

    static std::string hex(std::uint32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08X", value);
        return text;
    }

private:
    struct Section
    {
        std::uint32_t bytes;
        std::vector<std::uint32_t> words;
    };

    std::map<std::uint8_t, Section> sections_;
};

} // namespace vrflash_test
