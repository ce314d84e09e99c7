// spicfgload: writes an image into the SPI NOR flash behind the I2C-to-SPI
// bridge.
//
//   spicfgload <i2c device> <slave address> <image file>
//
// Ends with 0 when the image was loaded and the bridge told to reboot; with
// 1 for a command line or an image it refuses (nothing is touched then);
// with 2 when the load stopped (a failed open or slave address, or a poll
// given up, each with its message), so a caller never takes a half-written
// flash for a loaded one.
#include "flash_load.hpp"
#include "spi_bridge.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace
{

constexpr int kRefused = 1;
constexpr int kLoadStopped = 2;

// The slave address with base detection (decimal, "0x" hexadecimal,
// leading-zero octal), its low 8 bits; nullopt when the text is not a
// number.
std::optional<std::uint8_t> slaveAddress(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0)
    {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value & 0xFF);
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The whole image, or nullopt after a message.
std::optional<std::vector<std::uint8_t>> readImage(const char* path)
{
    const File file(std::fopen(path, "rb"), std::fclose);
    if (!file)
    {
        std::printf(" open image file %s failed \n", path);
        return std::nullopt;
    }
    std::vector<std::uint8_t> image;
    std::array<std::uint8_t, 65536> chunk{};
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0)
    {
        image.insert(image.end(), chunk.begin(),
                     chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    if (std::ferror(file.get()) != 0)
    {
        std::printf(" read image file %s failed \n", path);
        return std::nullopt;
    }
    const long length = static_cast<long>(image.size());
    std::printf("\r\n lSize =%ld \n", length);
    std::printf("\r\n sizeof(u8),lCount =%ld \n", length);
    if (image.empty())
    {
        std::printf(" image file %s is empty, nothing to load \n", path);
        return std::nullopt;
    }
    if (image.size() > spicfgload::kMaxImageSize)
    {
        std::printf(" image file %s is larger than the flash's 16 MiB "
                    "address range \n",
                    path);
        return std::nullopt;
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::printf("usage: spicfgload <i2c device> <slave address> "
                    "<image file>\n");
        return kRefused;
    }
    const auto address = slaveAddress(argv[2]);
    if (!address)
    {
        std::printf(" invalid slave address %s \n", argv[2]);
        return kRefused;
    }
    const auto image = readImage(argv[3]);
    if (!image)
    {
        return kRefused;
    }
    std::printf(" Open I2C Device\r\n");
    spicfgload::BridgeDevice device;
    if (!device.open(argv[1], *address) ||
        !spicfgload::spi_flash_load(device.fd(), *image))
    {
        return kLoadStopped;
    }
    return 0;
}
