// GPIO access through libgpiod's v1 interface, by chip and offset or by
// system-wide line number.
#include "tarnel/gpio.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace
{

// Chip names are at most 32 characters; each entry keeps one more byte so
// that it is always terminated.
constexpr std::size_t kChipNameLength = 32;

// A system-wide line number maps to a chip name in chipNames and an offset on that chip.
struct LineEntry
{
    const char* chip;
    int offset;
};

// The system-wide line table, built once at load and never freed.
char (*chipNames)[kChipNameLength + 1] = nullptr;
LineEntry* lineTable = nullptr;
int lineCount = 0;

template <typename Visit>
void forEachChip(Visit visit)
{
    struct gpiod_chip_iter* iter = gpiod_chip_iter_new();
    if (iter == nullptr)
    {
        return;
    }
    struct gpiod_chip* chip = nullptr;
    gpiod_foreach_chip(iter, chip)
    {
        visit(chip);
    }
    gpiod_chip_iter_free(iter);
}

__attribute__((constructor)) void buildLineTable()
{
    if (lineTable != nullptr)
    {
        return;
    }
    std::size_t chips = 0;
    std::size_t lines = 0;
    forEachChip([&](struct gpiod_chip* chip) {
        ++chips;
        lines += gpiod_chip_num_lines(chip);
    });
    // With no chips or no lines the table stays null, and every unified call then returns -1.
    if (chips == 0 || lines == 0)
    {
        return;
    }
    auto* names = static_cast<char(*)[kChipNameLength + 1]>(
        std::calloc(chips, kChipNameLength + 1));
    auto* table =
        static_cast<LineEntry*>(std::calloc(lines, sizeof(LineEntry)));
    if (names == nullptr || table == nullptr)
    {
        std::free(names);
        std::free(table);
        return;
    }
    std::size_t chip = 0;
    std::size_t line = 0;
    // The chips are walked again: only as many as were counted are taken.
    forEachChip([&](struct gpiod_chip* c) {
        unsigned count = gpiod_chip_num_lines(c);
        // A chip whose lines no longer fit the counted sizes is skipped, so the fill never writes
        // past either allocation.
        if (chip >= chips || line + count > lines)
        {
            return;
        }
        // Names longer than 32 characters are cut at 32.
        std::strncpy(names[chip], gpiod_chip_name(c), kChipNameLength);
        names[chip][kChipNameLength] = '\0';
        for (unsigned offset = 0; offset < count; ++offset)
        {
            // Every entry points into names, which is why that array must live as long as the
            // table.
            table[line++] = {names[chip], static_cast<int>(offset)};
        }
        ++chip;
    });
    chipNames = names;
    lineTable = table;
    lineCount = static_cast<int>(line);
}

// A line looked up on its chip; closing the chip (when the object goes)
// releases any request made on the line.
class ChipLine
{
public:
    // chip_ is declared before line_, so it is opened first and can be used in line_'s
    // initializer.
    ChipLine(const char* chip, unsigned offset) :
        chip_(gpiod_chip_open_lookup(chip)),
        line_(chip_ != nullptr ? gpiod_chip_get_line(chip_, offset) : nullptr)
    {}
    ~ChipLine()
    {
        if (chip_ != nullptr)
        {
            gpiod_chip_close(chip_);
        }
    }
    ChipLine(const ChipLine&) = delete;
    ChipLine& operator=(const ChipLine&) = delete;

    struct gpiod_line* line() const
    {
        return line_;
    }

private:
    struct gpiod_chip* chip_;
    struct gpiod_line* line_;
};

const LineEntry* lookup(int line)
{
    // Any out-of-range or negative number gives null, as does a table that was never built.
    if (lineTable == nullptr || line < 0 || line >= lineCount)
    {
        return nullptr;
    }
    return &lineTable[line];
}

} // namespace

extern "C" TARNEL_API int gpio_set_level(const char* chip, unsigned offset,
                                         int value)
{
    return gpiod_ctxless_set_value(chip, offset, value, false,
                                   TARNEL_GPIO_CONSUMER, nullptr, nullptr);
}

extern "C" TARNEL_API int gpio_get_level(const char* chip, unsigned offset,
                                         int* value)
{
    if (value == nullptr)
    {
        return -1;
    }
    // The raw result is stored even when negative, and only then reduced to 0 or the error.
    int r = gpiod_ctxless_get_value(chip, offset, false, TARNEL_GPIO_CONSUMER);
    *value = r;
    return r < 0 ? r : 0;
}

extern "C" TARNEL_API int gpio_set_direction(const char* chip, unsigned offset,
                                             int direction, int value)
{
    ChipLine target(chip, offset);
    if (target.line() == nullptr)
    {
        return -1;
    }
    // The request ends when the chip is closed; the line keeps its direction.
    return direction == TARNEL_GPIO_DIRECTION_INPUT
               ? gpiod_line_request_input(target.line(), TARNEL_GPIO_CONSUMER)
               : gpiod_line_request_output(target.line(), TARNEL_GPIO_CONSUMER,
                                           value);
}

extern "C" TARNEL_API int gpio_get_direction(const char* chip, unsigned offset,
                                             int* direction)
{
    // The chip is opened before direction is checked, and it is closed again by the destructor on
    // every return.
    ChipLine target(chip, offset);
    if (direction == nullptr || target.line() == nullptr)
    {
        return -1;
    }
    *direction = gpiod_line_direction(target.line());
    return 0;
}

extern "C" TARNEL_API int gpio_monitor(const char* chip, int event_type,
                                       unsigned offset, uint64_t timeout_ms,
                                       gpio_event_cb callback, void* data)
{
    struct timespec timeout
    {};
    // Example: 2500 ms becomes 2 s and 500000000 ns. A timeout of 0 passes no timeout at all.
    timeout.tv_sec = static_cast<time_t>(timeout_ms / 1000);
    timeout.tv_nsec = static_cast<long>((timeout_ms % 1000) * 1000000);
    return gpiod_ctxless_event_monitor(
        chip, event_type, offset, false, TARNEL_GPIO_CONSUMER,
        timeout_ms != 0 ? &timeout : nullptr, nullptr, callback, data);
}

extern "C" TARNEL_API int gpio_set_level_unified(int line, int value)
{
    const LineEntry* e = lookup(line);
    return e != nullptr ? gpio_set_level(e->chip, e->offset, value) : -1;
}

extern "C" TARNEL_API int gpio_get_level_unified(int line, int* value)
{
    const LineEntry* e = lookup(line);
    return e != nullptr ? gpio_get_level(e->chip, e->offset, value) : -1;
}

extern "C" TARNEL_API int gpio_set_direction_unified(int line, int direction,
                                                     int value)
{
    const LineEntry* e = lookup(line);
    return e != nullptr
               ? gpio_set_direction(e->chip, e->offset, direction, value)
               : -1;
}

extern "C" TARNEL_API int gpio_get_direction_unified(int line, int* direction)
{
    const LineEntry* e = lookup(line);
    return e != nullptr ? gpio_get_direction(e->chip, e->offset, direction)
                        : -1;
}

extern "C" TARNEL_API int gpio_monitor_unified(int line, int event_type,
                                               uint64_t timeout_ms,
                                               gpio_event_cb callback,
                                               void* data)
{
    const LineEntry* e = lookup(line);
    return e != nullptr ? gpio_monitor(e->chip, event_type, e->offset,
                                       timeout_ms, callback, data)
                        : -1;
}
