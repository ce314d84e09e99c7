// Firmware images for the simulated PSU bootloaders (kinds "psu_boot_d" and
// "psu_boot_f") and their Intel-hex files, for the tools' tests and
// benchmarks that program them.
//
// The image the bootloaders take: 32-byte blocks; bytes 0-1 the block
// count, bytes 2-3 the 16-bit sum of the bytes from offset 4 on (both
// little-endian), bytes 21-31 the model tag, bytes 32-39 the version the
// new firmware reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace hwsim::psuboot
{

using Bytes = std::vector<std::uint8_t>;

// Sets the sum of an image (after a change of its bytes).
inline void sealImage(Bytes& image)
{
    unsigned sum = 0;
    for (std::size_t i = 4; i < image.size(); ++i)
    {
        sum += image[i];
    }
    image[2] = static_cast<std::uint8_t>(sum & 0xFF);
    image[3] = static_cast<std::uint8_t>((sum >> 8) & 0xFF);
}

// An image of `blocks` blocks (at least 2) for PSUs whose model contains
// `tag`, reporting `version` (8 bytes, zero-padded).
inline Bytes firmwareImage(std::size_t blocks, const std::string& tag,
                           Bytes version)
{
    Bytes image(blocks * 32);
    for (std::size_t i = 40; i < image.size(); ++i)
    {
        image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    image[0] = static_cast<std::uint8_t>(blocks & 0xFF);
    image[1] = static_cast<std::uint8_t>(blocks >> 8);
    for (std::size_t i = 0; i < tag.size() && i < 11; ++i)
    {
        image[21 + i] = static_cast<std::uint8_t>(tag[i]);
    }
    version.resize(8, 0);
    std::copy(version.begin(), version.end(), image.begin() + 32);
    sealImage(image);
    return image;
}

inline Bytes textVersion(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One Intel-hex record line (checksum included).
inline std::string hexRecord(int type, unsigned address, const Bytes& data)
{
    char field[16];
    std::string line = ":";
    unsigned sum = data.size() + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(field, sizeof(field), "%02X%04X%02X",
                  static_cast<unsigned>(data.size()), address & 0xFFFF,
                  static_cast<unsigned>(type));
    line += field;
    for (std::uint8_t byte : data)
    {
        std::snprintf(field, sizeof(field), "%02X", byte);
        line += field;
        sum += byte;
    }
    std::snprintf(field, sizeof(field), "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + field + "\n";
}

// The Intel-hex text of `data` in records of `perRecord` bytes from
// address 0, with extended linear address records past 64 KiB, and the
// end-of-file record. `header`, when not empty, is put in front as the
// first line (the D-series skips it).
inline std::string hexFile(const Bytes& data, std::size_t perRecord = 32,
                           const std::string& header = "")
{
    std::string text = header.empty() ? "" : header + "\n";
    for (std::size_t at = 0; at < data.size(); at += perRecord)
    {
        if (at % 0x10000 == 0 && at > 0)
        {
            const unsigned upper = at >> 16;
            text += hexRecord(4, 0,
                              {static_cast<std::uint8_t>(upper >> 8),
                               static_cast<std::uint8_t>(upper & 0xFF)});
        }
        const std::size_t n = std::min(perRecord, data.size() - at);
        text += hexRecord(0, at & 0xFFFF,
                          Bytes(data.begin() + at, data.begin() + at + n));
    }
    return text + hexRecord(1, 0, {});
}

} // namespace hwsim::psuboot
