/*
 * Converts percent rates to PWM duty values and back, using the shared Settings' minimum rate and
 * polarity. All the arithmetic is done in a wider type, and results are saturated to int.
 */
#include "rates.hpp"

#include "files.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace fanmoded
{

int RateScale::parseRatePercent(const std::string& text)
{
    if (text.empty())
    {
        return -1;
    }
    // strtol skips leading spaces, accepts '+' and ignores trailing text, so "50abc" gives 50.
    long n = std::strtol(text.c_str(), nullptr, 10);
    if (n > INT_MAX)
    {
        return INT_MAX; // clamped to 100 by every caller
    }
    if (n < 0)
    {
        return -1;
    }
    if (n != 0)
    {
        return static_cast<int>(n);
    }
    // A result of 0 means either a real zero or no number. Only a leading '0' counts, so " 0" and
    // "-0" are refused.
    return text.front() == '0' ? 0 : -1;
}

int RateScale::clampRate(int rate) const
{
    if (rate > 100)
    {
        return 100;
    }
    if (rate < settings_.manualMinFanPercentage)
    {
        return settings_.manualMinFanPercentage;
    }
    return rate;
}

namespace
{

int saturated(long long value)
{
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

} // namespace

// Both conversions in a wider type: neither the minimum rate of the
// configuration nor a PWM file's value is bounded.
int RateScale::rateToPwm(int rate) const
{
    // For example, 50 gives 12750/100 = 127; inverted, it gives 128.
    const long long pwm = static_cast<long long>(rate) * 255 / 100;
    return saturated(settings_.fanFullSpeedIsPwmLow ? 255 - pwm : pwm);
}

int RateScale::rateTextToPwm(const std::string& text) const
{
    int rate = parseRatePercent(text);
    if (rate < 0)
    {
        return -1;
    }
    return rateToPwm(clampRate(rate));
}

int RateScale::pwmToRate(int pwm) const
{
    const long long q = settings_.fanFullSpeedIsPwmLow
                            ? 255LL - pwm
                            : static_cast<long long>(pwm);
    // Adding 254 rounds up, so each rate 0..100 survives the round trip: PWM 127 gives 12954/255 =
    // 50.
    return saturated((q * 100 + 254) / 255);
}

void writePwmFile(const std::string& path, int value)
{
    writeFileText(path, std::to_string(value));
}

} // namespace fanmoded
