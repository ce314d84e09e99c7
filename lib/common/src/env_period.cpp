/*
 * Reads a period in milliseconds from an environment variable. An unset or empty variable gives
 * the fallback silently. Text that is not wholly decimal digits, or a value outside min..max, is
 * logged and also gives the fallback.
 */
#include "tarnel/env_period.h"

#include "tarnel/log.h"

#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <string_view>

uint64_t tarnel_env_period_ms(const char* name, uint64_t min_ms,
                              uint64_t max_ms, uint64_t fallback_ms)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
    {
        return fallback_ms;
    }
    const std::string_view view(text);
    uint64_t ms = 0;
    auto [end, ec] = std::from_chars(view.begin(), view.end(), ms);
    // from_chars takes no sign or spaces, and the end check refuses trailing text such as "250ms".
    // Overflow sets ec.
    if (ec != std::errc() || end != view.end() || ms < min_ms || ms > max_ms)
    {
        TARNEL_LOG("Ignoring %s=%s: not %" PRIu64 " to %" PRIu64 ".\n", name,
                   text, min_ms, max_ms);
        return fallback_ms;
    }
    return ms;
}
