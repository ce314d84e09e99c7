// libfwstate: the state of one named firmware of the machine.
//
// An FwManager stands for one firmware ("BMC", "Host", "PSU", "CPLD", ...):
//  - its identity (name and VersionPurpose);
//  - its section of the read-only configuration
//    /etc/default/firmware/config.json, loaded on the first configuration
//    getter;
//  - its section of the shared version store /usr/share/firmware/version.json,
//    every access under the lock /run/lock/firmware/version.lock;
//  - the publication of versions, progress and update options over D-Bus;
//  - the two-stage backup of its last update image.
// Int results are 0 for success and -1 for failure; text results are empty
// on failure.
#pragma once

#include "fwstate/software_enums.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sdbus
{
class IConnection;
}

namespace phosphor::software::updater
{

class FWSTATE_API FwManager
{
public:
    explicit FwManager(VersionPurpose purpose);
    explicit FwManager(std::string name);
    explicit FwManager(const char* name);
    FwManager();
    ~FwManager();

    FwManager(const FwManager&) = delete;
    FwManager& operator=(const FwManager&) = delete;

    // ---- Identity and configuration ----
    const std::string& getName() const
    {
        return name;
    }
    VersionPurpose getPurpose() const
    {
        return purpose;
    }

    void loadConfigContent();
    bool isConfig();
    bool getUpdateable();
    std::string getWorkMode();
    std::vector<std::string> getImageList();
    std::vector<std::string> getImageBackupMount();
    std::vector<std::string> getOptions();
    std::vector<std::string> getApplyTimeOptions();
    std::string getProcGetVersion();
    std::string getProcImageCheck();
    std::string getProcUpdate();
    std::string getProcActive();
    std::string getProcPowerUp();
    std::string getProcPowerDown();
    bool getImageBackupMountStatus();
    std::string getBackupImagePath();

    // ---- Version store and update state ----
    int saveVersionStringFromInfo(std::string item, std::string value);
    int deleteVersionStringFromInfo(std::string item);
    std::string getVersionStringFromInfo(std::string item);
    int saveImageCheckResult(bool result);
    bool readImageCheckResult();
    int saveUpdateState(std::string state);
    std::string readUpdateState();
    int saveVersionCount(std::string state, int count);
    int saveVersion(std::string state, int seq, std::string version);
    int getVersionCount(std::string state);
    // seq 65535 deletes every record of the state and its count.
    int deleteVersion(std::string state, int seq);
    std::string getVersion(std::string state, int seq);

    // ---- Update options, publication, power button ----
    int initUpdateOption(const std::vector<std::string>& options);
    std::string readOption();
    int setBmcUpdateProgress(const std::string& id, uint8_t progress,
                             const std::string& unused);
    int setBmcVersion(const std::string& id, const std::string& version);
    int setBmcReleaseDate(const std::string& id, const std::string& date);
    int setBmcName(const std::string& id, const std::string& name);
    int getBmcVersion(const std::string& id, std::string& version);
    int setFirmwareUpdateProgress(const std::string& id, uint8_t progress,
                                  const std::string& unused);
    int setFirmwareVersion(const std::string& id, const std::string& version);
    int setFirmwareReleaseDate(const std::string& id, const std::string& date);
    int setFirmwareName(const std::string& id, const std::string& name);
    int getFirmwareVersion(const std::string& id, std::string& version);
    int disablePowerOp();
    int enablePowerOp();

    // ---- Backup image ----
    // -1 when the image was there but could not be written into its stage
    // (it then stays where it is); 0 otherwise, also when there was
    // nothing to back up.
    int backupImage(const std::string& source, const std::string& version);
    void verifyBackupImage(const std::string& running);
    std::string getVerifiedBackupImagePath();
    void getBackupImageVersion(std::string& verifying, std::string& verified);

private:
    void setBmcReleaseItem(const std::string& id, const char* key,
                           const std::string& value);
    std::string backupDirectory();

    // The members keep the names they are given (no trailing '_').
    // NOLINTBEGIN(readability-identifier-naming)
    VersionPurpose purpose = VersionPurpose::Unknown;
    std::string name;
    std::shared_ptr<sdbus::IConnection> bus;
    bool configured = false;
    bool updateable = false;
    std::string workMode;
    std::vector<std::string> imageList;
    std::vector<std::string> imageBackupMount;
    std::string imageBackupPath;
    std::vector<std::string> options;
    std::vector<std::string> applyTimeOptions;
    std::string procGetVersion;
    std::string procImageCheck;
    std::string procUpdate;
    std::string procActive;
    std::string procPowerUp;
    std::string procPowerDown;
    bool configLoaded = false;
    // NOLINTEND(readability-identifier-naming)
};

// ---- Identity ----
FWSTATE_API std::string getNameFromEnumString(std::string s);
FWSTATE_API std::string getNameFromVersionPurpose(VersionPurpose purpose);
FWSTATE_API std::string getNameFromActivations(Activations activation);
FWSTATE_API Activations getActivationsFromName(std::string name);
FWSTATE_API VersionPurpose getVersionPurposeFromName(std::string name);
FWSTATE_API std::vector<std::string> processDotString(std::string s);

// ---- The release file (lines KEY="VALUE") ----
// 0, or -1 when the file cannot be read, and also at a line with no text:
// the read stops there, with the lines before it in `items`.
FWSTATE_API int bmcReleaseFileRead(const std::string& path,
                                   std::map<std::string, std::string>& items);
// 0, or -1 when an entry cannot be stored or the file cannot be replaced.
FWSTATE_API int
    bmcReleaseFileWrite(const std::string& path,
                        const std::map<std::string, std::string>& items);
// 0 when the file holds key=value afterwards; -1 when the value is refused
// or the file could not be read or written.
FWSTATE_API int bmcReleaseFileItemSet(const std::string& path,
                                      const std::string& key,
                                      const std::string& value);

} // namespace phosphor::software::updater
