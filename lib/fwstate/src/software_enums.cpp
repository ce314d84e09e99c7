/*
 * Converts the software version purpose and activation enums to and from their full D-Bus
 * enumeration strings. Each enum has a prefix and a name table indexed by the enumerator's integer
 * value. The shared toString and fromString templates do the lookup for both enums and throw
 * std::invalid_argument for an out-of-range value or an unknown string.
 */
#include "fwstate/software_enums.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

namespace phosphor::software::updater
{

namespace
{

constexpr std::string_view purposePrefix =
    "xyz.openbmc_project.Software.Version.VersionPurpose.";
// The index of each name is taken as the enumerator's integer value, so the table order must
// follow the enum's declaration order.
constexpr std::array<std::string_view, 6> purposeNames = {
    "Unknown", "Other", "System", "BMC", "Host", "PSU"};

constexpr std::string_view activationsPrefix =
    "xyz.openbmc_project.Software.Activation.Activations.";
constexpr std::array<std::string_view, 8> activationsNames = {
    "NotReady", "Invalid", "Ready",  "Activating",
    "Active",   "Failed",  "Staged", "Staging"};

template <typename Enum, std::size_t N>
std::string toString(Enum value, std::string_view prefix,
                     const std::array<std::string_view, N>& names)
{
    const auto index = static_cast<std::size_t>(value);
    // An enumerator past the table is refused rather than read out of bounds; for example, value 6
    // against the six purpose names throws.
    if (index >= N)
    {
        throw std::invalid_argument("No enumerator with value " +
                                    std::to_string(index));
    }
    return std::string(prefix) + std::string(names[index]);
}

template <typename Enum, std::size_t N>
Enum fromString(const std::string& s, std::string_view prefix,
                const std::array<std::string_view, N>& names)
{
    std::string_view view = s;
    // Only the full prefixed form is accepted: a bare name such as "BMC" fails this check and
    // throws, and so does the prefix with a name not in the table.
    if (view.starts_with(prefix))
    {
        view.remove_prefix(prefix.size());
        for (std::size_t i = 0; i < N; ++i)
        {
            if (names[i] == view)
            {
                return static_cast<Enum>(i);
            }
        }
    }
    throw std::invalid_argument("Invalid enumeration string: " + s);
}

} // namespace

std::string convertVersionPurposeToString(VersionPurpose value)
{
    return toString(value, purposePrefix, purposeNames);
}

VersionPurpose convertVersionPurposeFromString(const std::string& s)
{
    return fromString<VersionPurpose>(s, purposePrefix, purposeNames);
}

std::string convertActivationsToString(Activations value)
{
    return toString(value, activationsPrefix, activationsNames);
}

Activations convertActivationsFromString(const std::string& s)
{
    return fromString<Activations>(s, activationsPrefix, activationsNames);
}

} // namespace phosphor::software::updater
