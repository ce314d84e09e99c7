// Firmware names and the enumerations of the software interfaces.
#include "fwstate/fw_manager.hpp"

#include <exception>
#include <tarnel/logging.hpp>

namespace phosphor::software::updater
{

namespace
{

constexpr const char* purposePrefix =
    "xyz.openbmc_project.Software.Version.VersionPurpose.";
constexpr const char* activationsPrefix =
    "xyz.openbmc_project.Software.Activation.Activations.";

} // namespace

// Keeps the text after the last dot: "xyz.openbmc_project.Software.Version.VersionPurpose.Host"
// gives "Host". A string with no dot, or one that ends in a dot, gives "".
std::string getNameFromEnumString(std::string s)
{
    const auto dot = s.rfind('.');
    if (dot == std::string::npos)
    {
        return {};
    }
    return s.substr(dot + 1);
}

// A failed conversion is caught and logged with the enum's integer value, and the caller gets an
// empty name.
std::string getNameFromVersionPurpose(VersionPurpose purpose)
{
    try
    {
        return getNameFromEnumString(convertVersionPurposeToString(purpose));
    }
    catch (const std::exception&)
    {
        lg2::error("Failed get name from version purpose {PURPOSE}!", "PURPOSE",
                   static_cast<int>(purpose));
        return {};
    }
}

std::string getNameFromActivations(Activations activation)
{
    try
    {
        return getNameFromEnumString(convertActivationsToString(activation));
    }
    catch (const std::exception&)
    {
        lg2::error("Failed get name from activation {ACTIVATION}!",
                   "ACTIVATION", static_cast<int>(activation));
        return {};
    }
}

// Rebuilds the full enumeration string by adding the prefix to the short name. An unknown name is
// logged and maps to the value 0.
Activations getActivationsFromName(std::string name)
{
    try
    {
        return convertActivationsFromString(activationsPrefix + name);
    }
    catch (const std::exception&)
    {
        lg2::error("Failed get activation from name {NAME}!", "NAME", name);
        return static_cast<Activations>(0);
    }
}

VersionPurpose getVersionPurposeFromName(std::string name)
{
    try
    {
        return convertVersionPurposeFromString(purposePrefix + name);
    }
    catch (const std::exception&)
    {
        lg2::error("Failed get version purpose from name {NAME}!", "NAME",
                   name);
        return static_cast<VersionPurpose>(0);
    }
}

// Splits at every comma without trimming, so the result always has one more element than the
// string has commas. "a,b" gives {"a","b"}, "" gives {""}, and "a,,b" gives {"a","","b"}.
std::vector<std::string> processDotString(std::string s)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (auto comma = s.find(','); comma != std::string::npos;
         comma = s.find(',', start))
    {
        pieces.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    pieces.push_back(s.substr(start));
    return pieces;
}

} // namespace phosphor::software::updater
