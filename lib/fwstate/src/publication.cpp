// Update options at the settings service, versions and progress at the two
// updater services, and the power button of the host-state service.
#include "fwstate/fw_manager.hpp"
#include "tarnel/dbus/client.hpp"

#include <tarnel/logging.hpp>
#include <tarnel/root_path.h>

namespace phosphor::software::updater
{

namespace
{

constexpr const char* settingsService = "xyz.openbmc_project.Settings";
constexpr const char* bmcUpdater = "xyz.openbmc_project.Software.BMC.Updater";
constexpr const char* firmwareUpdater = "xyz.openbmc_project.Firmware.Updater";
constexpr const char* hostStateService = "xyz.openbmc_project.State.Host";

constexpr const char* updateOptionInterface =
    "xyz.openbmc_project.Software.UpdateOption";
constexpr const char* progressInterface =
    "xyz.openbmc_project.Software.ActivationProgress";
constexpr const char* versionInterface = "xyz.openbmc_project.Software.Version";
constexpr const char* buttonsInterface = "xyz.openbmc_project.Chassis.Buttons";

// A software object's path is this root plus the caller's id, so id "bios_active" gives
// biosActivePath.
constexpr const char* softwareRoot = "/xyz/openbmc_project/software/";
constexpr const char* biosActivePath =
    "/xyz/openbmc_project/software/bios_active";
constexpr const char* releaseFile = "/etc/bios-release";

std::string updateOptionPath(const std::string& name)
{
    // The Host firmware's option object is named BIOS, and every other name is used as it is.
    // "Host" gives .../update_option/BIOS, and "BMC" gives .../update_option/BMC.
    const std::string option = (name == "Host") ? "BIOS" : name;
    return "/xyz/openbmc_project/software/update_option/" + option;
}

// A value that is not a string reads as "".
std::string textOf(const sdbus::Variant& value)
{
    return value.containsValueOfType<std::string>() ? value.get<std::string>()
                                                    : std::string();
}

// Sets one property on softwareRoot + id and returns 0 on success or -1 after logging a failure.
// The failure message may use the NAME field (the id) and the ERROR field.
int setSoftwareProperty(sdbus::IConnection& bus, const char* service,
                        const std::string& id, const char* interface,
                        const char* property, const sdbus::Variant& value,
                        const char* failure)
{
    if (auto error = tarnel::dbus::trySetProperty(
            bus, service, softwareRoot + id, interface, property, value))
    {
        lg2::error(failure, "NAME", id, "ERROR", error->what());
        return -1;
    }
    return 0;
}

// On failure, version is left unchanged and -1 is returned. On success, a Version that is not a
// string is stored as "".
int getSoftwareVersion(sdbus::IConnection& bus, const char* service,
                       const std::string& id, std::string& version)
{
    auto reply = tarnel::dbus::tryGetProperty(bus, service, softwareRoot + id,
                                              versionInterface, "Version");
    if (reply.error)
    {
        lg2::error("Get {NAME} version failed: {ERROR}", "NAME", id, "ERROR",
                   reply.error->what());
        return -1;
    }
    version = textOf(reply.value);
    return 0;
}

// Targets one fixed power-button object of the host-state service, so no id is needed. Returns 0
// or -1 like the software setters.
int setButtonMasked(sdbus::IConnection& bus, bool masked, const char* failure)
{
    if (auto error = tarnel::dbus::trySetProperty(
            bus, hostStateService, "/xyz/openbmc_project/chassis/buttons/power",
            buttonsInterface, "ButtonMasked", sdbus::Variant(masked)))
    {
        lg2::error(failure, "ERROR", error->what());
        return -1;
    }
    return 0;
}

} // namespace

// Publishes AvailableOptions first, then clears RequestedOption. If the first set fails, the
// second is not tried, and RequestedOption keeps its value.
int FwManager::initUpdateOption(const std::vector<std::string>& options)
{
    const auto path = updateOptionPath(name);
    if (auto error = tarnel::dbus::trySetProperty(
            *bus, settingsService, path, updateOptionInterface,
            "AvailableOptions", sdbus::Variant(options)))
    {
        lg2::error("Init {PURPOSE} available options failed: {ERROR}",
                   "PURPOSE", name, "ERROR", error->what());
        return -1;
    }
    if (auto error = tarnel::dbus::trySetProperty(
            *bus, settingsService, path, updateOptionInterface,
            "RequestedOption", sdbus::Variant(std::string())))
    {
        lg2::error("Init {PURPOSE} requested option failed: {ERROR}", "PURPOSE",
                   name, "ERROR", error->what());
        return -1;
    }
    return 0;
}

// Returns "" in three cases: the read fails (this is logged), no option is requested, or the
// property is not a string.
std::string FwManager::readOption()
{
    auto reply = tarnel::dbus::tryGetProperty(
        *bus, settingsService, updateOptionPath(name), updateOptionInterface,
        "RequestedOption");
    if (reply.error)
    {
        lg2::error("Read {PURPOSE} requested option failed: {ERROR}", "PURPOSE",
                   name, "ERROR", reply.error->what());
        return {};
    }
    return textOf(reply.value);
}

// The BMC setters of the active host firmware also keep its release file.
// The property is published by then: a release file that could not be
// updated is logged, and the setter still succeeds.
void FwManager::setBmcReleaseItem(const std::string& id, const char* key,
                                  const std::string& value)
{
    // Only id "bios_active", whose full path equals biosActivePath, touches the release file. Any
    // other id returns at once.
    if (softwareRoot + id != biosActivePath)
    {
        return;
    }
    const std::string path = tarnel::rootPath(releaseFile);
    // Any nonzero result counts as failure. It is only logged, so the calling setter still returns
    // 0.
    if (bmcReleaseFileItemSet(path, key, value) != 0)
    {
        lg2::error("{NAME}: Update {KEY} in {PATH} failed", "NAME", name, "KEY",
                   key, "PATH", path);
    }
}

// The trailing string argument is accepted and ignored, here and in setFirmwareUpdateProgress.
int FwManager::setBmcUpdateProgress(const std::string& id, uint8_t progress,
                                    const std::string&)
{
    return setSoftwareProperty(*bus, bmcUpdater, id, progressInterface,
                               "Progress", sdbus::Variant(progress),
                               "Set {NAME} progress failed: {ERROR}");
}

int FwManager::setBmcVersion(const std::string& id, const std::string& version)
{
    if (setSoftwareProperty(*bus, bmcUpdater, id, versionInterface, "Version",
                            sdbus::Variant(version),
                            "Set {NAME} version failed: {ERROR}") != 0)
    {
        // The release file is written only after the bus property was set. A failed set returns -1
        // and leaves the file unchanged.
        return -1;
    }
    setBmcReleaseItem(id, "VERSION_ID", version);
    return 0;
}

int FwManager::setBmcReleaseDate(const std::string& id, const std::string& date)
{
    if (setSoftwareProperty(*bus, bmcUpdater, id, versionInterface,
                            "ReleaseDate", sdbus::Variant(date),
                            "Set {NAME} release date failed: {ERROR}") != 0)
    {
        return -1;
    }
    // Each BMC setter writes its own key: VERSION_ID for the version, BUILD_DATE for the release
    // date and NAME for the subname.
    setBmcReleaseItem(id, "BUILD_DATE", date);
    return 0;
}

// Here name is the new subname parameter, which hides the member. It is published as Subname and
// written as NAME, while setBmcReleaseItem logs with the member.
int FwManager::setBmcName(const std::string& id, const std::string& name)
{
    if (setSoftwareProperty(*bus, bmcUpdater, id, versionInterface, "Subname",
                            sdbus::Variant(name),
                            "Set {NAME} name failed: {ERROR}") != 0)
    {
        return -1;
    }
    setBmcReleaseItem(id, "NAME", name);
    return 0;
}

int FwManager::getBmcVersion(const std::string& id, std::string& version)
{
    return getSoftwareVersion(*bus, bmcUpdater, id, version);
}

// The firmware setters work like the BMC ones but at firmwareUpdater, and they never touch the
// release file.
int FwManager::setFirmwareUpdateProgress(const std::string& id,
                                         uint8_t progress, const std::string&)
{
    return setSoftwareProperty(*bus, firmwareUpdater, id, progressInterface,
                               "Progress", sdbus::Variant(progress),
                               "Set {NAME} progress failed: {ERROR}");
}

int FwManager::setFirmwareVersion(const std::string& id,
                                  const std::string& version)
{
    return setSoftwareProperty(*bus, firmwareUpdater, id, versionInterface,
                               "Version", sdbus::Variant(version),
                               "Set {NAME} version failed: {ERROR}");
}

int FwManager::setFirmwareReleaseDate(const std::string& id,
                                      const std::string& date)
{
    return setSoftwareProperty(*bus, firmwareUpdater, id, versionInterface,
                               "ReleaseDate", sdbus::Variant(date),
                               "Set {NAME} release date failed: {ERROR}");
}

int FwManager::setFirmwareName(const std::string& id, const std::string& name)
{
    return setSoftwareProperty(*bus, firmwareUpdater, id, versionInterface,
                               "Subname", sdbus::Variant(name),
                               "Set {NAME} subname failed: {ERROR}");
}

int FwManager::getFirmwareVersion(const std::string& id, std::string& version)
{
    return getSoftwareVersion(*bus, firmwareUpdater, id, version);
}

// Masking the button is reported as 0 on success or -1 on failure, and enablePowerOp clears the
// mask the same way.
int FwManager::disablePowerOp()
{
    return setButtonMasked(*bus, true,
                           "Disable power operation failed: {ERROR}");
}

int FwManager::enablePowerOp()
{
    return setButtonMasked(*bus, false,
                           "Enable power operation failed: {ERROR}");
}

} // namespace phosphor::software::updater
