// The firmware's section of /etc/default/firmware/config.json.
//
// Nothing in the system writes this file, so it is only ever opened for
// reading: a missing file is retried by the next getter, an unreadable or
// unparsable one is logged and leaves the firmware not configured. A file
// linked to the null device is switched off: it reads as empty. Otherwise
// only a regular file is read, whole: a directory, a FIFO or a block device
// at the path is refused before it can block the reader.
#include "fwstate/fw_manager.hpp"

#include <cjson/cJSON.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <tarnel/log.h>
#include <tarnel/logging.hpp>
#include <tarnel/read_file.hpp>
#include <tarnel/root_path.h>
#include <tarnel/switched_off_file.hpp>

namespace phosphor::software::updater
{

namespace fs = std::filesystem;

namespace
{

constexpr const char* configFile = "/etc/default/firmware/config.json";

// Values go through a buffer of this size, terminator included.
constexpr std::size_t valueBufferSize = 256;

using JsonPtr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

enum class LoadResult
{
    Missing,
    Unreadable,
    Loaded,
};

LoadResult parseConfig(const std::string& path, JsonPtr& root)
{
    const auto file = tarnel::readRegularFile(path);
    if (!file.ok())
    {
        lg2::error("Unable to read firmware configuration {PATH}: {REASON}",
                   "PATH", path, "REASON", file.reason);
        return LoadResult::Unreadable;
    }
    root.reset(cJSON_Parse(file.text.c_str()));
    if (!root || !cJSON_IsObject(root.get()))
    {
        lg2::error("Failed parsing firmware configuration {PATH}", "PATH",
                   path);
        root.reset();
    }
    return LoadResult::Loaded;
}

// A string item of the section `sectionName`; names match regardless of
// letter case. A value too long for the system's buffer is logged as the
// configuration files' reader logs it, and counts as missing.
std::optional<std::string> readItem(const cJSON* section,
                                    const std::string& sectionName,
                                    const char* item)
{
    const cJSON* value = cJSON_GetObjectItem(section, item);
    if (!cJSON_IsString(value) || value->valuestring == nullptr)
    {
        return std::nullopt;
    }
    std::string text = value->valuestring;
    if (text.size() + 1 > valueBufferSize)
    {
        TARNEL_LOG("Item %s in section %s value length(%d) is too big!\n", item,
                   sectionName.c_str(), static_cast<int>(text.size() + 1));
        return std::nullopt;
    }
    return text;
}

} // namespace

void FwManager::loadConfigContent()
{
    if (configLoaded)
    {
        return;
    }
    const std::string path = tarnel::rootPath(configFile);
    if (!fs::exists(path))
    {
        return;
    }
    if (tarnel::isSwitchedOffFile(path))
    {
        // Reads as empty: no section, so not configured.
        configured = false;
        configLoaded = true;
        return;
    }
    JsonPtr root(nullptr, cJSON_Delete);
    if (parseConfig(path, root) == LoadResult::Unreadable)
    {
        return;
    }

    const cJSON* section =
        root ? cJSON_GetObjectItem(root.get(), name.c_str()) : nullptr;
    const auto flag =
        section ? readItem(section, name, "updateable") : std::nullopt;
    if (!flag || flag->empty())
    {
        configured = false;
        configLoaded = true;
        return;
    }
    configured = true;
    updateable = (*flag == "yes");

    const std::pair<const char*, std::string*> texts[] = {
        {"work_mode", &workMode},
        {"image_backup_path", &imageBackupPath},
        {"get_version_proc", &procGetVersion},
        {"image_check_proc", &procImageCheck},
        {"update_proc", &procUpdate},
        {"active_proc", &procActive},
        {"power_up_proc", &procPowerUp},
        {"power_down_proc", &procPowerDown},
    };
    for (const auto& [item, member] : texts)
    {
        *member = readItem(section, name, item).value_or("");
    }

    const std::tuple<const char*, std::vector<std::string>*, const char*>
        lists[] = {
            {"image_backup_mount", &imageBackupMount, ""},
            {"image_list", &imageList, ""},
            {"options", &options, ""},
            {"apply_time_options", &applyTimeOptions, "OnStartUpdateRequest"},
        };
    for (const auto& [item, member, fallback] : lists)
    {
        *member =
            processDotString(readItem(section, name, item).value_or(fallback));
    }
    configLoaded = true;
}

bool FwManager::isConfig()
{
    loadConfigContent();
    return configured;
}

bool FwManager::getUpdateable()
{
    loadConfigContent();
    return updateable;
}

std::string FwManager::getWorkMode()
{
    loadConfigContent();
    return workMode;
}

std::vector<std::string> FwManager::getImageList()
{
    loadConfigContent();
    return imageList;
}

std::vector<std::string> FwManager::getImageBackupMount()
{
    loadConfigContent();
    return imageBackupMount;
}

std::vector<std::string> FwManager::getOptions()
{
    loadConfigContent();
    return options;
}

std::vector<std::string> FwManager::getApplyTimeOptions()
{
    loadConfigContent();
    return applyTimeOptions;
}

std::string FwManager::getProcGetVersion()
{
    loadConfigContent();
    return procGetVersion;
}

std::string FwManager::getProcImageCheck()
{
    loadConfigContent();
    return procImageCheck;
}

std::string FwManager::getProcUpdate()
{
    loadConfigContent();
    return procUpdate;
}

std::string FwManager::getProcActive()
{
    loadConfigContent();
    return procActive;
}

std::string FwManager::getProcPowerUp()
{
    loadConfigContent();
    return procPowerUp;
}

std::string FwManager::getProcPowerDown()
{
    loadConfigContent();
    return procPowerDown;
}

bool FwManager::getImageBackupMountStatus()
{
    const auto mount = getImageBackupMount();
    if (mount.size() != 2)
    {
        return true;
    }
    return fs::exists(mount[0]) && fs::exists(mount[1]);
}

std::string FwManager::getBackupImagePath()
{
    loadConfigContent();
    return getImageBackupMountStatus() ? imageBackupPath : std::string();
}

} // namespace phosphor::software::updater
