// The argument of a "manuOnly:" mode string, "<base>%<fan>:<rate>#...",
// parsed into a plan apart from the fan table it is applied to.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fanmoded
{

struct PerFanPlan
{
    // The text before the first '%' (the whole argument without one).
    std::string base;
    // The base as a rate (not clamped); nullopt for the base "NA", which
    // gives every fan the manager's NA rate.
    std::optional<int> baseRate;
    // The items in order: fan name and rate (not clamped). A name need not
    // be a configured fan; a later item for a name wins.
    std::vector<std::pair<std::string, int>> fanRates;
};

// The plan, or nullopt when the base (other than "NA") or an item's rate is
// refused (RateScale::parseRatePercent). Items follow the first '%' (the
// whole argument again without one); the scan stops at an item without
// its ':' or its '#'. With `testLog`, writes the test lines
// "fanBaseDateStr: <base>" and "Prepare set fan: <name> is rate <text>"
// as it reads them.
std::optional<PerFanPlan> parsePerFanArgument(const std::string& argument,
                                              bool testLog);

} // namespace fanmoded
