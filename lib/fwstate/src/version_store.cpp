#include "version_store.hpp"

#include <tarnel/configuration_file.h>
#include <tarnel/dbus_text.h>
#include <tarnel/logging.hpp>
#include <tarnel/root_path.h>
#include <utility>

namespace phosphor::software::updater
{

namespace
{

constexpr const char* storeFile = "/usr/share/firmware/version.json";
constexpr const char* lockFile = "/run/lock/firmware/version.lock";

// Values go through a buffer of this size, terminator included.
constexpr int valueBufferSize = 256;

} // namespace

std::string VersionStore::path()
{
    return tarnel::rootPath(storeFile);
}

// Names and values come from the command line and from devices: a byte
// that is not UTF-8 would make the store a file its readers refuse as
// JSON (and the version could not be published on the bus). Such bytes
// are kept as '?', in names as in values, so a name finds what was
// stored under it.
std::string VersionStore::storedText(const std::string& text)
{
    return tarnel::dbusSafeText(text);
}

VersionStore::VersionStore() :
    path_(path()), lockPath_(tarnel::rootPath(lockFile))
{
    handle_ = json_config_load(path_.c_str(), lockPath_.c_str(), 0);
}

VersionStore::~VersionStore()
{
    discard();
}

void VersionStore::discard()
{
    if (json_config_t* handle = std::exchange(handle_, nullptr))
    {
        handle->dirty = 0;
        json_config_release(handle);
    }
}

std::optional<std::string> VersionStore::get(const std::string& section,
                                             const std::string& item)
{
    char value[valueBufferSize] = {};
    if (json_config_get_string(handle_, storedText(section).c_str(),
                               storedText(item).c_str(), value,
                               sizeof(value)) != 0)
    {
        return std::nullopt;
    }
    return std::string(value);
}

bool VersionStore::set(const std::string& section, const std::string& item,
                       const std::string& value)
{
    return json_config_set_string(handle_, storedText(section).c_str(),
                                  storedText(item).c_str(),
                                  storedText(value).c_str()) == 0;
}

void VersionStore::remove(const std::string& section, const std::string& item)
{
    json_config_delete_item(handle_, storedText(section).c_str(),
                            storedText(item).c_str());
}

std::vector<std::string> VersionStore::items(const std::string& section)
{
    char** names = nullptr;
    int count = 0;
    std::vector<std::string> result;
    if (json_config_get_item_list(handle_, storedText(section).c_str(), &names,
                                  &count) == 0)
    {
        for (int i = 0; i < count; ++i)
        {
            result.emplace_back(names[i]);
        }
    }
    json_config_free_list(names);
    return result;
}

int VersionStore::commit()
{
    if (handle_ == nullptr)
    {
        return -1;
    }
    json_config_t* handle = std::exchange(handle_, nullptr);
    if (json_config_release(handle) == 0)
    {
        return 0;
    }
    // A failed write-back keeps the handle and its lock; drop the changes
    // so that the second release only frees it and unlocks.
    lg2::error("Unable to write the version store {PATH}", "PATH", path_);
    handle_ = handle;
    discard();
    return -1;
}

} // namespace phosphor::software::updater
