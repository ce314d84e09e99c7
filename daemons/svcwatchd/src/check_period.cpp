#include "check_period.h"

#include "tarnel/log.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

uint64_t svcwatchd_check_period_usec(void)
{
    constexpr uint64_t defaultUsec = 20'000'000;
    const char* text = std::getenv("TARNEL_SVCWATCHD_CHECK_MS");
    if (text == nullptr || *text == '\0')
    {
        return defaultUsec;
    }
    std::string_view view(text);
    uint64_t ms = 0;
    auto [end, ec] =
        std::from_chars(view.data(), view.data() + view.size(), ms);
    if (ec != std::errc() || end != view.data() + view.size() || ms == 0 ||
        ms > 3'600'000)
    {
        TARNEL_LOG("Ignoring TARNEL_SVCWATCHD_CHECK_MS: not 1 to 3600000.\n");
        return defaultUsec;
    }
    return ms * 1000;
}
