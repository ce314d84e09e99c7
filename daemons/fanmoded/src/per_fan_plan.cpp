/*
 * Splits a "manuOnly" argument at its first '%' into a base and items, and checks every rate with
 * RateScale::parseRatePercent. The plan is built without the fan table, and clamping is left to
 * the caller.
 */
#include "per_fan_plan.hpp"

#include "log.hpp"
#include "rates.hpp"

namespace fanmoded
{

std::optional<PerFanPlan> parsePerFanArgument(const std::string& argument,
                                              bool testLog)
{
    PerFanPlan plan;
    auto percent = argument.find('%');
    // Without a '%', the whole argument is both base and item text. For example, "60:70#" gives
    // base rate 60 and item "60":70.
    plan.base =
        percent == std::string::npos ? argument : argument.substr(0, percent);
    if (plan.base != "NA")
    {
        int rate = RateScale::parseRatePercent(plan.base);
        FANMODED_TEST_LOG(testLog, "fanBaseDateStr: %s\n", plan.base.c_str());
        if (rate < 0)
        {
            return std::nullopt;
        }
        plan.baseRate = rate;
    }

    // Items "<fan>:<rate>#"; an item without its "#" is ignored.
    std::string items =
        percent == std::string::npos ? argument : argument.substr(percent + 1);
    std::size_t pos = 0;
    while (pos < items.size())
    {
        auto colon = items.find(':', pos);
        if (colon == std::string::npos)
        {
            // Items read before this point are kept.
            break;
        }
        auto hash = items.find('#', colon + 1);
        if (hash == std::string::npos)
        {
            break;
        }
        // The name runs from pos to the colon, so it can contain '#', as in "fan1#fan2".
        std::string name = items.substr(pos, colon - pos);
        std::string rateText = items.substr(colon + 1, hash - colon - 1);
        FANMODED_TEST_LOG(testLog, "Prepare set fan: %s is rate %s \n",
                          name.c_str(), rateText.c_str());
        int rate = RateScale::parseRatePercent(rateText);
        if (rate < 0)
        {
            // One bad rate refuses the whole plan.
            return std::nullopt;
        }
        plan.fanRates.emplace_back(std::move(name), rate);
        pos = hash + 1;
    }
    return plan;
}

} // namespace fanmoded
