// One locked transaction on the version store /usr/share/firmware/version.json:
// the lock /run/lock/firmware/version.lock is held from construction until
// commit() or destruction; changes not committed are dropped.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct json_config;

namespace phosphor::software::updater
{

class VersionStore
{
public:
    // Loads the store (creating an empty one when missing) under the lock.
    VersionStore();
    ~VersionStore();
    VersionStore(const VersionStore&) = delete;
    VersionStore& operator=(const VersionStore&) = delete;

    // The store file as the process sees it.
    static std::string path();

    // A name or value as the store keeps it: each byte that is not UTF-8
    // becomes '?'. Every call takes its names through it.
    static std::string storedText(const std::string& text);

    // False when the store could not be loaded; no other call is allowed then.
    bool loaded() const
    {
        return handle_ != nullptr;
    }

    std::optional<std::string> get(const std::string& section,
                                   const std::string& item);
    bool set(const std::string& section, const std::string& item,
             const std::string& value);
    void remove(const std::string& section, const std::string& item);
    // The item names of a section, in file order; empty when it is missing.
    std::vector<std::string> items(const std::string& section);

    // Writes the store back when it was changed and gives up the lock;
    // 0, or -1 when the write-back failed.
    int commit();

private:
    void discard();

    std::string path_;
    std::string lockPath_;
    json_config* handle_ = nullptr;
};

} // namespace phosphor::software::updater
