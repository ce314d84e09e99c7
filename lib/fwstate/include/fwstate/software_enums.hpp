// The two enumerations of the OpenBMC software interfaces that the firmware
// state library works with, and their conversions to and from the full D-Bus
// enumeration names
// ("xyz.openbmc_project.Software.Version.VersionPurpose.Host").
#pragma once

#include "fwstate/export.h"

#include <string>

namespace phosphor::software::updater
{

enum class VersionPurpose
{
    Unknown = 0,
    Other = 1,
    System = 2,
    BMC = 3,
    Host = 4,
    PSU = 5,
};

enum class Activations
{
    NotReady = 0,
    Invalid = 1,
    Ready = 2,
    Activating = 3,
    Active = 4,
    Failed = 5,
    Staged = 6,
    Staging = 7,
};

// Each conversion throws std::invalid_argument for a value or a text that
// names no enumerator.
FWSTATE_API std::string convertVersionPurposeToString(VersionPurpose value);
FWSTATE_API VersionPurpose
    convertVersionPurposeFromString(const std::string& s);
FWSTATE_API std::string convertActivationsToString(Activations value);
FWSTATE_API Activations convertActivationsFromString(const std::string& s);

} // namespace phosphor::software::updater
