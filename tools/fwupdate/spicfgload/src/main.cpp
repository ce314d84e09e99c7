// spicfgload: writes an image into the SPI NOR flash behind the I2C-to-SPI
// bridge.
//
//   spicfgload <i2c device> <slave address> <image file>
//
// Ends with 0 when the flash holds the image (every page read back and
// compared) and the bridge was told to reboot; with 1 for a command line or
// an image it refuses, an image larger than the flash included (nothing is
// erased then); with 2 when the load stopped (a failed open or slave
// address, a poll given up, a flash of unknown capacity) or the flash does
// not hold the image, each with its message, so a caller never takes a
// half-written flash for a loaded one.
#include "flash_load.hpp"
#include "spi_bridge.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <tarnel/log_text.h>
#include <tarnel/read_file.hpp>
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

// The whole image, or nullopt after a message. Only a regular file is read,
// and at most one byte more than the largest image.
std::optional<std::vector<std::uint8_t>> readImage(const char* path)
{
    using Status = tarnel::FileText::Status;
    const auto file = tarnel::readRegularFile(path, spicfgload::kMaxImageSize);
    switch (file.status)
    {
        case Status::ok:
            break;
        case Status::cannotOpen:
            tarnel_print_text(stdout, " open image file %s failed \n", path);
            return std::nullopt;
        case Status::tooLarge:
            tarnel_print_text(stdout,
                              " image file %s is larger than the flash's "
                              "16 MiB address range \n",
                              path);
            return std::nullopt;
        case Status::notRegularFile:
        case Status::readFailed:
            tarnel_print_text(stdout, " read image file %s failed: %s \n", path,
                              file.reason.c_str());
            return std::nullopt;
    }
    const std::vector<std::uint8_t> image(file.text.begin(), file.text.end());
    const long length = static_cast<long>(image.size());
    std::printf("\r\n lSize =%ld \n", length);
    std::printf("\r\n sizeof(u8),lCount =%ld \n", length);
    if (image.empty())
    {
        tarnel_print_text(stdout, " image file %s is empty, nothing to load \n",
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
        tarnel_print_text(stdout, " invalid slave address %s \n", argv[2]);
        return kRefused;
    }
    const auto image = readImage(argv[3]);
    if (!image)
    {
        return kRefused;
    }
    std::printf(" Open I2C Device\r\n");
    const spicfgload::BridgeDevice device(argv[1], *address);
    if (!device.bound())
    {
        return kLoadStopped;
    }
    switch (spicfgload::spi_flash_load(device.fd(), *image))
    {
        case spicfgload::LoadResult::loaded:
            return 0;
        case spicfgload::LoadResult::refused:
            return kRefused;
        case spicfgload::LoadResult::stopped:
        case spicfgload::LoadResult::verifyFailed:
            break;
    }
    return kLoadStopped;
}
