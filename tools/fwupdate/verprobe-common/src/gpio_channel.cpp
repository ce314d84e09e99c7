/*
 * Reads a version from GPIO line levels. The format at position 5 is checked first, then every
 * line number from position 6 on is parsed, and only then are the lines set to input and read. The
 * levels are shifted into one unsigned value, first line highest. That value becomes the first of
 * the 8 format values, the other seven staying zero, and is formatted into a 64-byte buffer that
 * starts as "---".
 */
#include "verprobe/gpio_channel.hpp"

#include "verprobe/numbers.hpp"
#include "verprobe/version_format.hpp"

#include <climits>
#include <cstdio>
#include <tarnel/gpio.h>
#include <tarnel/log_text.h>
#include <vector>

namespace verprobe
{

namespace
{

constexpr std::size_t kFormatPosition = 5;
constexpr std::size_t kFirstLinePosition = 6;
// The value is built in 32 bits.
constexpr std::size_t kMaxLines = 32;

} // namespace

std::optional<std::string> read_gpio_version(const Command& command)
{
    if (command.count() < kFormatPosition)
    {
        std::printf("no version format given\n");
        return std::nullopt;
    }
    const char* format = command.at(kFormatPosition);
    if (const char* problem =
            version_format_problem(format, FormatKind::Integers))
    {
        tarnel_print_text(stdout, "invalid version format %s: %s\n", format,
                          problem);
        return std::nullopt;
    }
    if (command.count() < kFirstLinePosition)
    {
        std::printf("no GPIO line given\n");
        return std::nullopt;
    }
    // Lines fill positions 6 through count(), which is count() - 5 lines. With 33 lines, 33 > 32,
    // so the command is refused.
    if (command.count() - kFirstLinePosition + 1 > kMaxLines)
    {
        std::printf("too many GPIO lines (at most %zu)\n", kMaxLines);
        return std::nullopt;
    }
    std::vector<int> lines;
    for (std::size_t p = kFirstLinePosition; p <= command.count(); ++p)
    {
        // A line number may be hexadecimal with "0x" or decimal, and is capped at INT_MAX, so the
        // cast to int below keeps its value.
        const auto line = parse_number(command.at(p), INT_MAX);
        if (!line)
        {
            tarnel_print_text(stdout, "invalid GPIO line %s\n", command.at(p));
            return std::nullopt;
        }
        lines.push_back(static_cast<int>(*line));
    }

    unsigned value = 0;
    for (int line : lines)
    {
        int level = 0;
        gpio_set_direction_unified(line, TARNEL_GPIO_DIRECTION_INPUT, 0);
        // A failed read leaves the bit at 0 instead of ending the run.
        if (gpio_get_level_unified(line, &level) != 0)
        {
            level = 0;
        }
        // Each line moves the earlier bits up by one. For example, levels 1, 0, 1 give 1, then 2,
        // then 5.
        value = (value << 1) + (level != 0 ? 1U : 0U);
    }
    VersionBuffer version = empty_version_buffer();
    // {value} sets only the first of the 8 values; the rest are zero.
    format_version(version.data(), version.size(), format, {value});
    return std::string(version.data());
}

} // namespace verprobe
