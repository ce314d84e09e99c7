// libtarnelgpiosim.so: preloaded in front of libgpiod, it answers the
// libgpiod v1 calls with the simulated chips of the description named by
// TARNEL_GPIOSIM (see gpiosim_state.hpp). Without that variable there are
// no chips.
#include "gpiosim_state.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gpiod.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// A process-local handle for one line; requested is true only while a request made through this
// handle is held.
struct gpiod_line
{
    struct gpiod_chip* chip;
    unsigned offset;
    bool requested;
};

// info points into the description loaded once for the process. The chip owns one line handle per
// offset, made when the chip is opened, so the same offset always gives back the same handle.
struct gpiod_chip
{
    const gpiosim::ChipInfo* info;
    std::vector<std::unique_ptr<gpiod_line>> lines;
};

// Every chip is opened when the iterator is made; next indexes the one to hand out, and current is
// the one handed out last.
struct gpiod_chip_iter
{
    std::vector<gpiod_chip*> chips;
    std::size_t next;
    gpiod_chip* current;
};

namespace
{

using gpiosim::ChipState;
using gpiosim::LineState;

// How often the event monitor looks for new events.
constexpr auto kEventPoll = std::chrono::milliseconds(5);

// Loaded once per process on first use, safely across threads. Returns null when TARNEL_GPIOSIM is
// unset or empty or its description fails to load; the error then goes to stderr that once, and
// later calls do not retry.
const gpiosim::Description* description()
{
    static std::once_flag once;
    static std::optional<gpiosim::Description> desc;
    std::call_once(once, [] {
        const char* path = std::getenv("TARNEL_GPIOSIM");
        if (path != nullptr && *path != '\0')
        {
            std::string error;
            desc = gpiosim::loadDescription(path, error);
            if (!desc)
            {
                std::fprintf(stderr, "%s\n", error.c_str());
            }
        }
    });
    return desc ? &*desc : nullptr;
}

// A chip by name, path ("/dev/<name>"), number (the digits that end its
// name) or label.
const gpiosim::ChipInfo* findChip(const char* descr)
{
    const gpiosim::Description* desc = description();
    if (desc == nullptr || descr == nullptr)
    {
        return nullptr;
    }
    const std::string key = descr;
    for (const gpiosim::ChipInfo& chip : desc->chips)
    {
        // The trailing digits of the name: for gpiochip3, find_last_not_of finds the final p at
        // index 7, so the digits are "3". A name with no trailing digits gives an empty string and
        // cannot match by number. The first matching chip in description order wins.
        std::string digits =
            chip.name.substr(chip.name.find_last_not_of("0123456789") + 1);
        if (key == chip.name || key == "/dev/" + chip.name ||
            key == chip.label || (!digits.empty() && key == digits))
        {
            return &chip;
        }
    }
    return nullptr;
}

gpiod_chip* openChip(const gpiosim::ChipInfo* info)
{
    if (info == nullptr)
    {
        // An unknown chip fails with ENOENT, like opening an absent device; the returned chip
        // belongs to the caller until gpiod_chip_close().
        errno = ENOENT;
        return nullptr;
    }
    auto* chip = new gpiod_chip{info, {}};
    for (unsigned i = 0; i < info->lines; ++i)
    {
        chip->lines.push_back(
            std::make_unique<gpiod_line>(gpiod_line{chip, i, false}));
    }
    return chip;
}

// Applies `change` to one line under the chip's lock; -1 with errno when
// the chip or line is unknown or `change` refuses.
template <typename Change>
int withLine(const gpiosim::ChipInfo* info, unsigned offset, Change change)
{
    const gpiosim::Description* desc = description();
    // ENODEV without a description or chip; EINVAL when the state is not ok or the offset is past
    // the chip's lines.
    if (desc == nullptr || info == nullptr)
    {
        errno = ENODEV;
        return -1;
    }
    ChipState state(*desc, *info);
    LineState* line = state.ok() ? state.line(offset) : nullptr;
    if (line == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    return change(state, *line);
}

// Requests a line for this process: fails with EBUSY while another living
// process holds it.
int request(const gpiosim::ChipInfo* info, unsigned offset,
            const char* consumer, int direction, int value, bool hold)
{
    return withLine(info, offset, [&](ChipState& state, LineState& line) {
        if (line.heldByOther(getpid()))
        {
            errno = EBUSY;
            return -1;
        }
        // Only an output takes a level from the request; an input keeps the level driven from
        // outside. A null or empty consumer is stored as "?". With hold false no holder is
        // recorded, so the line is free again once the call returns.
        line.direction = direction;
        if (direction == gpiosim::kOutput)
        {
            line.value = value != 0 ? 1 : 0;
        }
        line.consumer =
            consumer != nullptr && *consumer != '\0' ? consumer : "?";
        line.holder = hold ? getpid() : 0;
        state.touch();
        return 0;
    });
}

void release(gpiod_line* line)
{
    // Only lines this handle requested are released, and the holder is cleared only when it is
    // this process.
    if (line == nullptr || !line->requested)
    {
        return;
    }
    withLine(line->chip->info, line->offset,
             [](ChipState& state, LineState& l) {
                 if (l.holder == getpid())
                 {
                     l.holder = 0;
                     state.touch();
                 }
                 return 0;
             });
    // Direction, level and consumer stay as they were, so the last consumer is still visible after
    // the release.
    line->requested = false;
}

} // namespace

// C linkage, so these definitions stand in for libgpiod's functions of the same names when this
// library is preloaded.
extern "C"
{
struct gpiod_chip_iter* gpiod_chip_iter_new(void)
{
    // Without a description the iterator is empty, and the first next() returns null.
    auto* iter = new gpiod_chip_iter{{}, 0, nullptr};
    if (const gpiosim::Description* desc = description())
    {
        for (const gpiosim::ChipInfo& info : desc->chips)
        {
            iter->chips.push_back(openChip(&info));
        }
    }
    return iter;
}

struct gpiod_chip* gpiod_chip_iter_next_noclose(struct gpiod_chip_iter* iter)
{
    if (iter->next >= iter->chips.size())
    {
        iter->current = nullptr;
        return nullptr;
    }
    iter->current = iter->chips[iter->next];
    // Nulling the slot keeps the free functions from closing a chip the caller now holds.
    iter->chips[iter->next++] = nullptr; // handed out
    return iter->current;
}

struct gpiod_chip* gpiod_chip_iter_next(struct gpiod_chip_iter* iter)
{
    // The plain variant closes the chip it handed out last before moving on.
    if (iter->current != nullptr)
    {
        gpiod_chip_close(iter->current);
        iter->current = nullptr;
    }
    return gpiod_chip_iter_next_noclose(iter);
}

void gpiod_chip_iter_free_noclose(struct gpiod_chip_iter* iter)
{
    // Closes only chips never handed out; current stays with the caller.
    for (gpiod_chip* chip : iter->chips)
    {
        if (chip != nullptr)
        {
            gpiod_chip_close(chip);
        }
    }
    delete iter;
}

void gpiod_chip_iter_free(struct gpiod_chip_iter* iter)
{
    if (iter->current != nullptr)
    {
        gpiod_chip_close(iter->current);
    }
    gpiod_chip_iter_free_noclose(iter);
}

struct gpiod_chip* gpiod_chip_open_lookup(const char* descr)
{
    // All three open calls share findChip(), so each accepts a name, a /dev path, a number or a
    // label.
    return openChip(findChip(descr));
}

struct gpiod_chip* gpiod_chip_open_by_name(const char* name)
{
    return openChip(findChip(name));
}

struct gpiod_chip* gpiod_chip_open(const char* path)
{
    return openChip(findChip(path));
}

void gpiod_chip_close(struct gpiod_chip* chip)
{
    if (chip == nullptr)
    {
        return;
    }
    // Lines are released first, which clears this process as holder in the shared state.
    for (auto& line : chip->lines)
    {
        release(line.get());
    }
    delete chip;
}

const char* gpiod_chip_name(struct gpiod_chip* chip)
{
    // The strings belong to the description, which lives until the process ends.
    return chip->info->name.c_str();
}

const char* gpiod_chip_label(struct gpiod_chip* chip)
{
    return chip->info->label.c_str();
}

unsigned int gpiod_chip_num_lines(struct gpiod_chip* chip)
{
    return chip->info->lines;
}

struct gpiod_line* gpiod_chip_get_line(struct gpiod_chip* chip,
                                       unsigned int offset)
{
    // EINVAL for a null chip or an offset past its lines; the returned handle stays owned by the
    // chip.
    if (chip == nullptr || offset >= chip->lines.size())
    {
        errno = EINVAL;
        return nullptr;
    }
    return chip->lines[offset].get();
}

unsigned int gpiod_line_offset(struct gpiod_line* line)
{
    return line->offset;
}

int gpiod_line_direction(struct gpiod_line* line)
{
    int direction = GPIOD_LINE_DIRECTION_INPUT;
    withLine(line->chip->info, line->offset, [&](ChipState&, LineState& l) {
        direction = l.direction;
        return 0;
    });
    return direction;
}

int gpiod_line_request_input(struct gpiod_line* line, const char* consumer)
{
    // A second request through the same handle is refused with EBUSY; requested is set only when
    // the shared request succeeds.
    if (line->requested)
    {
        errno = EBUSY;
        return -1;
    }
    int r = request(line->chip->info, line->offset, consumer, gpiosim::kInput,
                    0, true);
    line->requested = r == 0;
    return r;
}

int gpiod_line_request_output(struct gpiod_line* line, const char* consumer,
                              int default_val)
{
    if (line->requested)
    {
        errno = EBUSY;
        return -1;
    }
    int r = request(line->chip->info, line->offset, consumer, gpiosim::kOutput,
                    default_val, true);
    line->requested = r == 0;
    return r;
}

void gpiod_line_release(struct gpiod_line* line)
{
    release(line);
}

int gpiod_line_get_value(struct gpiod_line* line)
{
    // -1 when the state cannot be read; otherwise the current level, with or without a request.
    int value = -1;
    withLine(line->chip->info, line->offset, [&](ChipState&, LineState& l) {
        value = l.value;
        return 0;
    });
    return value;
}

int gpiod_line_set_value(struct gpiod_line* line, int value)
{
    // EPERM when this handle holds no request, or when the shared state no longer shows the line
    // as an output.
    if (!line->requested)
    {
        errno = EPERM;
        return -1;
    }
    return withLine(line->chip->info, line->offset,
                    [&](ChipState& state, LineState& l) {
                        if (l.direction != gpiosim::kOutput)
                        {
                            errno = EPERM;
                            return -1;
                        }
                        l.value = value != 0 ? 1 : 0;
                        state.touch();
                        return 0;
                    });
}

int gpiod_ctxless_get_value(const char* device, unsigned int offset,
                            bool active_low, const char* consumer)
{
    const gpiosim::ChipInfo* info = findChip(device);
    if (info == nullptr)
    {
        errno = ENOENT;
        return -1;
    }
    int value = -1;
    int r = withLine(info, offset, [&](ChipState& state, LineState& l) {
        // The line becomes an input with the consumer recorded but no holder, and active_low
        // inverts the level read, so 1 becomes 0.
        if (l.heldByOther(getpid()))
        {
            errno = EBUSY;
            return -1;
        }
        // A one-shot input request: the line is left an input.
        l.direction = gpiosim::kInput;
        l.consumer = consumer != nullptr ? consumer : "?";
        state.touch();
        value = l.value;
        return 0;
    });
    if (r < 0)
    {
        return -1;
    }
    return active_low ? !value : value;
}

int gpiod_ctxless_set_value(const char* device, unsigned int offset, int value,
                            bool active_low, const char* consumer,
                            gpiod_ctxless_set_value_cb cb, void* data)
{
    const gpiosim::ChipInfo* info = findChip(device);
    if (info == nullptr)
    {
        errno = ENOENT;
        return -1;
    }
    // The level is the value flipped by active_low: value 1 with active_low gives 0. The request
    // leaves no holder, and cb runs once, only after the request succeeded.
    int level = (value != 0) != active_low ? 1 : 0;
    int r = request(info, offset, consumer, gpiosim::kOutput, level, false);
    if (r == 0 && cb != nullptr)
    {
        cb(data);
    }
    return r;
}

int gpiod_ctxless_event_monitor(const char* device, int event_type,
                                unsigned int offset, bool active_low,
                                const char* consumer,
                                const struct timespec* timeout,
                                gpiod_ctxless_event_poll_cb /*poll_cb*/,
                                gpiod_ctxless_event_handle_cb event_cb,
                                void* data)
{
    const gpiosim::ChipInfo* info = findChip(device);
    const gpiosim::Description* desc = description();
    if (info == nullptr || desc == nullptr || event_cb == nullptr)
    {
        errno = ENOENT;
        return -1;
    }
    // The end of the event log is taken before the request, so only events queued from here on are
    // delivered.
    long position = gpiosim::eventsEnd(*desc, *info);
    if (request(info, offset, consumer, gpiosim::kInput, 0, true) != 0)
    {
        return -1;
    }
    // A line handle with a stack chip wrapped around the description's info, so that release() at
    // the end can clear this process as holder.
    auto hold =
        std::unique_ptr<gpiod_line>(new gpiod_line{nullptr, offset, true});
    gpiod_chip owner{info, {}};
    hold->chip = &owner;

    using Clock = std::chrono::steady_clock;
    // poll_cb is ignored; without a timeout the loop waits until the callback stops it.
    std::optional<Clock::duration> limit;
    if (timeout != nullptr)
    {
        limit = std::chrono::seconds(timeout->tv_sec) +
                std::chrono::nanoseconds(timeout->tv_nsec);
    }
    int result = 0;
    Clock::time_point waitStart = Clock::now();
    for (bool done = false; !done;)
    {
        int verdict = GPIOD_CTXLESS_EVENT_CB_RET_OK;
        for (const gpiosim::Event& e :
             gpiosim::readEvents(*desc, *info, position))
        {
            // Edges are judged after active_low, so a rising edge on an active-low line counts as
            // falling, and the requested edge type filters on that.
            bool rising = e.rising != active_low;
            if (e.offset != offset ||
                (event_type == GPIOD_CTXLESS_EVENT_RISING_EDGE && !rising) ||
                (event_type == GPIOD_CTXLESS_EVENT_FALLING_EDGE && rising))
            {
                continue;
            }
            struct timespec ts
            {};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            verdict = event_cb(rising ? GPIOD_CTXLESS_EVENT_CB_RISING_EDGE
                                      : GPIOD_CTXLESS_EVENT_CB_FALLING_EDGE,
                               offset, &ts, data);
            // waitStart restarts after each callback, so the timeout counts quiet time since the
            // last event or timeout report.
            waitStart = Clock::now();
            if (verdict != GPIOD_CTXLESS_EVENT_CB_RET_OK)
            {
                break;
            }
        }
        // The timeout callback runs only when no event callback in this pass asked to stop or
        // failed.
        if (verdict == GPIOD_CTXLESS_EVENT_CB_RET_OK && limit &&
            Clock::now() - waitStart >= *limit)
        {
            struct timespec ts
            {};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            verdict = event_cb(GPIOD_CTXLESS_EVENT_CB_TIMEOUT, 0, &ts, data);
            waitStart = Clock::now();
        }
        // ERR ends with -1 and STOP with 0; any other verdict sleeps for kEventPoll and polls
        // again.
        if (verdict == GPIOD_CTXLESS_EVENT_CB_RET_ERR)
        {
            result = -1;
            done = true;
        }
        else if (verdict == GPIOD_CTXLESS_EVENT_CB_RET_STOP)
        {
            done = true;
        }
        else
        {
            std::this_thread::sleep_for(kEventPoll);
        }
    }
    release(hold.get());
    return result;
}

} // extern "C"
