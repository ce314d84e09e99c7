// vrflash: programs a voltage regulator controller's configuration file
// into its one-time-programmable memory over PMBus.
//
//   vrflash <bus (decimal)> <address (hexadecimal)> <configuration file>
#include "config_image.hpp"
#include "vr_update.hpp"

#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <string_view>
#include <tarnel/log_text.h>

namespace
{

constexpr std::uint8_t kMaxAddress = 0x7F;

std::optional<unsigned> parseBus(std::string_view text)
{
    unsigned bus = 0;
    const char* end = text.data() + text.size();
    const auto [used, error] = std::from_chars(text.data(), end, bus, 10);
    if (text.empty() || error != std::errc() || used != end || bus > INT_MAX)
    {
        return std::nullopt;
    }
    return bus;
}

// A 7-bit address in hexadecimal, with or without "0x".
std::optional<std::uint8_t> parseAddress(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
    {
        text.remove_prefix(2);
    }
    unsigned address = 0;
    const char* end = text.data() + text.size();
    const auto [used, error] = std::from_chars(text.data(), end, address, 16);
    if (text.empty() || error != std::errc() || used != end ||
        address > kMaxAddress)
    {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(address);
}

} // namespace

int main(int argc, char** argv)
{
    // Lines in order with the one message on standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 4)
    {
        std::printf(
            "please input busid(dec), addrress(hex) and config file name!\n");
        return -1;
    }
    const auto bus = parseBus(argv[1]);
    const auto address = parseAddress(argv[2]);
    if (!bus || !address)
    {
        tarnel_print_text(stdout,
                          "[pelio] Bad %s \"%s\": the bus id is decimal, the "
                          "address a 7-bit hexadecimal number (0-7f).\n",
                          bus ? "address" : "bus id", bus ? argv[2] : argv[1]);
        return -1;
    }
    const auto image = vrflash::loadConfigImage(argv[3]);
    if (!image)
    {
        return -1;
    }
    return vrflash::programConfiguration({*bus, *address}, *image);
}
