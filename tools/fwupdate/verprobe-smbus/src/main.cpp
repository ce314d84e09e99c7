// verprobe-smbus: the firmware version of a PSU of a known maker, from an
// 8-byte register, recorded in the version store.
#include "psu_maker.hpp"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <tarnel/i2c.h>
#include <tarnel/log_text.h>
#include <thread>
#include <verprobe/frame.hpp>
#include <verprobe/numbers.hpp>
#include <verprobe/version_format.hpp>

namespace
{

using verprobe::Command;

// Positions of the words read through Command::at: bus, address, version register and format.
constexpr std::size_t kBusPosition = 5;
constexpr std::size_t kAddressPosition = 6;
constexpr std::size_t kRegisterPosition = 7;
constexpr std::size_t kFormatPosition = 8;
constexpr std::size_t kRequiredArguments = 9;
// At or above this count a "---" marker is recorded with exit 0. The tests' 27-word line hits it
// before any bus transfer.
constexpr std::size_t kTooManyArguments = 27;

// The version register is 8 bytes. Formatting gets room for 8 characters plus the terminator.
constexpr std::size_t kVersionLength = 8;
// Reads of the version register per attempt, and attempts (1 s apart) while
// the version is not 8 printable characters.
constexpr int kReadTries = 5;
constexpr int kAttempts = 5;

struct Request
{
    int bus = 0;
    std::uint16_t address = 0;
    std::uint8_t versionRegister = 0;
    const char* format = nullptr;
};

// Returning kNoVersion records the marker ("---" in the tests) with exit 0. A nullopt is a refusal
// instead, with exit 255 and no store.
std::optional<std::string> failed()
{
    std::printf("Get version from i2c failed\n");
    return verprobe::kNoVersion;
}

// Per the tests, the arguments come out with control characters escaped. The false result lets the
// callers return it as is.
bool refuse(const char* what, const char* text)
{
    tarnel_print_text(stdout, "invalid %s %s\n", what, text);
    return false;
}

bool readRequest(const Command& command, Request& request)
{
    // Bus up to INT_MAX, a 7-bit address and a one-byte register. These bounds make the casts
    // below keep each value.
    const auto bus = verprobe::parse_number(command.at(kBusPosition), INT_MAX);
    if (!bus)
    {
        return refuse("bus", command.at(kBusPosition));
    }
    const auto address =
        verprobe::parse_number(command.at(kAddressPosition), 0x7F);
    if (!address)
    {
        return refuse("address", command.at(kAddressPosition));
    }
    const auto reg =
        verprobe::parse_number(command.at(kRegisterPosition), 0xFF);
    if (!reg)
    {
        return refuse("register", command.at(kRegisterPosition));
    }
    request.bus = static_cast<int>(*bus);
    request.address = static_cast<std::uint16_t>(*address);
    request.versionRegister = static_cast<std::uint8_t>(*reg);
    request.format = command.at(kFormatPosition);
    // The Text kind allows at most one %s, widths and precisions of up to three digits, and no
    // '*', %n, flag 0 or integer conversion. The result is the reason for a refusal.
    if (const char* problem = verprobe::version_format_problem(
            request.format, verprobe::FormatKind::Text))
    {
        tarnel_print_text(stdout, "invalid version format %s: %s\n",
                          request.format, problem);
        return false;
    }
    return true;
}

// The version register, read until 8 printable characters come (bounded).
std::optional<std::string> readVersion(const Request& request)
{
    // At most 5 attempts, with the 1 s sleep only between them.
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        if (attempt > 0)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // The bytes are zeroed on each attempt, so a failed read leaves no old data.
        std::array<std::uint8_t, kVersionLength> bytes{};
        int result = -1;
        // Up to 5 reads per attempt, stopping at the first that returns 0.
        for (int tries = 0; tries < kReadTries && result != 0; ++tries)
        {
            result = i2c_write_read_buffer(request.bus, request.address,
                                           request.versionRegister,
                                           bytes.data(), bytes.size());
        }
        // A read that fails all 5 tries ends the whole search at once, with no further attempt.
        if (result != 0)
        {
            std::printf("Get PSU reg 0x%x failed.\n", request.versionRegister);
            return std::nullopt;
        }
        verprobe::VersionBuffer version = verprobe::empty_version_buffer();
        verprobe::format_version_text(version.data(), kVersionLength + 1,
                                      request.format, bytes);
        tarnel_print_text(stdout, "---get [0x%x] psu version: %s.---\n",
                          request.address, version.data());
        // Only a full 8 characters, all printable, count. Room 9 allows no more than 8. A version
        // "1.2" ends at a zero byte after 3 characters, so all 5 attempts run and nullopt follows.
        if (std::strlen(version.data()) >= kVersionLength &&
            verprobe::version_is_printable(version.data(), kVersionLength))
        {
            return std::string(version.data());
        }
    }
    return std::nullopt;
}

std::optional<std::string> readSmbus(const Command& command)
{
    if (command.count() < kRequiredArguments)
    {
        // This refusal records nothing; the tests expect exit 255 and no store.
        std::printf("parameter less than 10 in i2c mode\n");
        return std::nullopt;
    }
    if (command.count() >= kTooManyArguments)
    {
        std::printf("too many version data!\n");
        return failed();
    }
    Request request;
    if (!readRequest(command, request))
    {
        return std::nullopt;
    }
    // The echo comes only after every check passes, so a refused command line never prints "***".
    tarnel_print_text(
        stdout, "*** argv[0]=%s, argv[1]=%s, argv[2]=%s, argv[3]=%s.\n",
        command.at(kBusPosition), command.at(kAddressPosition),
        command.at(kRegisterPosition), command.at(kFormatPosition));

    // The maker check comes before any read of the version register.
    if (!verprobe_smbus::psu_maker_matches(request.bus, request.address))
    {
        return failed();
    }
    auto version = readVersion(request);
    // A failed read, or a version never valid within 5 attempts, becomes the marker.
    return version ? version : failed();
}

} // namespace

int main(int argc, char** argv)
{
    // Only the channel name "smbus" is served; the tests show "i2c" refused as not supported.
    const verprobe::Channel channels[] = {{"smbus", readSmbus}};
    return verprobe::run_version_reader(argc, argv, channels);
}
