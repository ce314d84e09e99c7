/*
 * Reads a version from I2C registers. readArguments checks positions 5 to 9 and the bit-field
 * pairs into an I2cVersionRequest. read_i2c_version then allocates a zeroed buffer of the byte
 * count, and readPrintable reads it through the tool's rules, cuts it into fields and formats them
 * until the text is printable. Each failure returns what the rules say to record, so one tool may
 * record "---" where another records nothing. run_register_reader puts this channel and the gpio
 * one into the frame's channel table.
 */
#include "verprobe/i2c_channel.hpp"

#include "verprobe/gpio_channel.hpp"
#include "verprobe/numbers.hpp"
#include "verprobe/version_format.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>
#include <tarnel/log_text.h>
#include <thread>

namespace verprobe
{

namespace
{

constexpr std::size_t kBusPosition = 5;
constexpr std::size_t kAddressPosition = 6;
constexpr std::size_t kRegisterPosition = 7;
constexpr std::size_t kCountPosition = 8;
constexpr std::size_t kFormatPosition = 9;
// This matches the 8 values that format_version receives.
constexpr std::size_t kMaxFields = 8;
constexpr unsigned long kMaxAddress = 0x7F;
constexpr unsigned long kMaxRegister = 0xFF;
// Widths of 32 or more take every bit, because shifting a 32-bit unsigned by 32 is undefined.
constexpr unsigned kFullWidth = 32;

// Outcome of reading the channel's arguments.
enum class Arguments
{
    Checked,
    TooFew,
    TooManyFields,
    Refused,
};

void refuse(const char* what, const char* text)
{
    tarnel_print_text(stdout, "invalid %s %s\n", what, text);
}

bool readFields(const Command& command, I2cVersionRequest& request)
{
    // A lone trailing argument is ignored. With count() 12 there is (12 - 9) / 2 = 1 pair at
    // positions 10 and 11, and position 12 is never read.
    const std::size_t pairs = (command.count() - kFormatPosition) / 2;
    for (std::size_t k = 0; k < pairs; ++k)
    {
        const char* offsetText = command.at(kFormatPosition + 1 + 2 * k);
        const char* widthText = command.at(kFormatPosition + 2 + 2 * k);
        const auto offset = parse_decimal(offsetText, UINT_MAX);
        if (!offset)
        {
            refuse("bit offset", offsetText);
            return false;
        }
        const auto width = parse_decimal(widthText, UINT_MAX);
        if (!width)
        {
            refuse("bit width", widthText);
            return false;
        }
        // Each offset's byte must be among the bytes read. With a count of 4, offset 31 (byte 3)
        // passes and 32 (byte 4) is refused. Widths are not limited here, because each field reads
        // a single byte.
        if (*offset / 8 >= request.count)
        {
            std::printf("bit offset %lu lies beyond the %u bytes read\n",
                        *offset, request.count);
            return false;
        }
        request.fields.push_back(
            {static_cast<unsigned>(*offset), static_cast<unsigned>(*width)});
    }
    return true;
}

Arguments readArguments(const Command& command, unsigned maxCount,
                        I2cVersionRequest& request)
{
    // Nine arguments, up to the format, are required. With no pairs, every value is 0.
    if (command.count() < kFormatPosition)
    {
        std::printf("parameter less than 10 in i2c mode\n");
        return Arguments::TooFew;
    }
    // This is checked before any value is parsed, so 9 pairs give TooManyFields even when other
    // arguments are malformed.
    if ((command.count() - kFormatPosition) / 2 > kMaxFields)
    {
        std::printf("too many version data!\n");
        return Arguments::TooManyFields;
    }
    const auto bus = parse_number(command.at(kBusPosition), INT_MAX);
    if (!bus)
    {
        refuse("bus", command.at(kBusPosition));
        return Arguments::Refused;
    }
    const auto address =
        parse_number(command.at(kAddressPosition), kMaxAddress);
    if (!address)
    {
        refuse("address", command.at(kAddressPosition));
        return Arguments::Refused;
    }
    const auto first =
        parse_number(command.at(kRegisterPosition), kMaxRegister);
    if (!first)
    {
        refuse("register", command.at(kRegisterPosition));
        return Arguments::Refused;
    }
    // maxCount comes from the tool's rules, and a count of zero is refused too.
    const auto count = parse_number(command.at(kCountPosition), maxCount);
    if (!count || *count == 0)
    {
        tarnel_print_text(stdout, "byte count must be 1 to %u: %s\n", maxCount,
                          command.at(kCountPosition));
        return Arguments::Refused;
    }
    request.bus = static_cast<int>(*bus);
    request.address = static_cast<std::uint16_t>(*address);
    request.firstRegister = static_cast<std::uint8_t>(*first);
    request.count = static_cast<unsigned>(*count);
    // The format points into argv, which lasts for the whole run.
    request.format = command.at(kFormatPosition);
    if (const char* problem =
            version_format_problem(request.format, FormatKind::Integers))
    {
        tarnel_print_text(stdout, "invalid version format %s: %s\n",
                          request.format, problem);
        return Arguments::Refused;
    }
    // Fields are read last because their offsets are checked against the byte count just stored.
    return readFields(command, request) ? Arguments::Checked
                                        : Arguments::Refused;
}

// Reads and formats until the version is printable, at most
// rules.attempts times; nullopt when it never was.
std::optional<std::string> readPrintable(const I2cVersionRequest& request,
                                         const I2cChannelRules& rules,
                                         std::uint8_t* data)
{
    // With attempts 1 there is a single read and no sleep. With 3, the bytes are read up to three
    // times, 1 s apart. With 0, the loop never runs and nullopt is returned.
    for (int attempt = 0; attempt < rules.attempts; ++attempt)
    {
        if (attempt > 0)
        {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // A failed read ends at once. Only an unprintable text is tried again.
        if (!rules.read(request, data))
        {
            return std::nullopt;
        }
        const auto fields = bit_field_values(
            std::span<const std::uint8_t>(data, request.count), request.fields);
        // Values past the last field stay zero. There are at most 8 fields, so the copy fits.
        VersionValues values{};
        std::copy(fields.begin(), fields.end(), values.begin());
        VersionBuffer version = empty_version_buffer();
        format_version(version.data(), version.size(), request.format, values);
        if (version_is_printable(version.data(), version.size()))
        {
            return std::string(version.data());
        }
        tarnel_print_text(stdout, "version %s is not printable\n",
                          version.data());
    }
    return std::nullopt;
}

} // namespace

std::vector<unsigned> bit_field_values(std::span<const std::uint8_t> data,
                                       const std::vector<BitField>& fields)
{
    std::vector<unsigned> values;
    for (const BitField& field : fields)
    {
        // A field never spans bytes: it sees only the bits of one byte from its offset up. For
        // example, byte 0xB4 with offset 2 and width 4 gives 0xB4 >> 2 = 0x2D, masked to 0xD.
        const unsigned byte = data[field.offset / 8];
        const unsigned shifted = byte >> (field.offset % 8);
        const unsigned mask =
            field.width >= kFullWidth ? ~0U : (1U << field.width) - 1;
        values.push_back(shifted & mask);
    }
    return values;
}

std::optional<std::string> read_i2c_version(const Command& command,
                                            const I2cChannelRules& rules)
{
    I2cVersionRequest request;
    // Refused arguments give nullopt whatever the rules say, after the reason was printed. TooFew
    // and TooManyFields follow the rules.
    switch (readArguments(command, rules.maxCount, request))
    {
        case Arguments::TooFew:
            return rules.tooFewArguments;
        case Arguments::TooManyFields:
            std::printf("Get version from i2c failed\n");
            return rules.failure;
        case Arguments::Refused:
            return std::nullopt;
        case Arguments::Checked:
            break;
    }
    // The buffer is zero-initialised, and count is at least 1 here.
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow)
                                             std::uint8_t[request.count]());
    if (!data)
    {
        std::printf("buffer malloc is null!\n");
        std::printf("Get version from i2c failed\n");
        return rules.failure;
    }
    auto version = readPrintable(request, rules, data.get());
    if (!version)
    {
        std::printf("Get version from i2c failed\n");
        return rules.failure;
    }
    return version;
}

int run_register_reader(int argc, char** argv, const I2cChannelRules& rules)
{
    // The lambda holds rules by reference. That works because the table lives only while
    // run_version_reader runs, and it takes the table as a span.
    const Channel channels[] = {
        {"i2c",
         [&rules](const Command& command) {
             return read_i2c_version(command, rules);
         }},
        {"gpio", read_gpio_version},
    };
    return run_version_reader(argc, argv, channels);
}

} // namespace verprobe
