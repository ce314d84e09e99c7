// Fan rates (percent) and PWM duty values (0..255).
#pragma once

#include "state.hpp"

#include <string>

namespace fanmoded
{

class RateScale
{
public:
    explicit RateScale(const Settings& settings) : settings_(settings)
    {}

    // A decimal percentage; -1 when the text is refused (empty, no number,
    // "-0"). Trailing characters are ignored; negative numbers are
    // returned as they are (callers refuse them).
    static int parseRatePercent(const std::string& text);

    // Clamped to [manualMinFanPercentage, 100].
    int clampRate(int rate) const;
    // rate * 255 / 100, inverted when full speed is a low PWM.
    int rateToPwm(int rate) const;
    // rateToPwm(clampRate(parseRatePercent(text))), or -1.
    int rateTextToPwm(const std::string& text) const;
    // A PWM value read back as a rate, rounded up.
    int pwmToRate(int pwm) const;

    int minPwm() const
    {
        return rateToPwm(settings_.manualMinFanPercentage);
    }
    bool inverted() const
    {
        return settings_.fanFullSpeedIsPwmLow;
    }

private:
    const Settings& settings_;
};

// Truncates the file and writes the value as decimal text, no line end.
// Failures are ignored.
void writePwmFile(const std::string& path, int value);

} // namespace fanmoded
