// Sectioned JSON configuration files under lock files.
#include "tarnel/configuration_file.h"

#include "base/file_lock.hpp"
#include "tarnel/base_func.h"
#include "tarnel/file_replace.hpp"
#include "tarnel/log.h"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"
#include "tarnel/switched_off_file.hpp"

#include <cerrno>
#include <cjson/cJSON.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tarnel::detail::lockWholeFile;

// lock_fd is -1 when no lock was taken (no lockpath, or takeLock failed), so those handles skip
// the unlock and close.
void dropLock(json_config_t* conf)
{
    if (conf->lock_fd >= 0)
    {
        lockWholeFile(conf->lock_fd, F_UNLCK);
        close(conf->lock_fd);
        conf->lock_fd = -1;
    }
}

// The single teardown for every handle: releases the lock first, then the tree (a NULL root, as on
// a failed load, is a no-op for cJSON_Delete) and the handle.
void freeHandle(json_config_t* conf)
{
    dropLock(conf);
    cJSON_Delete(conf->root);
    std::free(conf);
}

// Writes the text of an empty object ("{\n}") as the file's content.
void createInitialFile(const char* path)
{
    // The text comes from printing an empty object, so it is the same text json_config_release
    // writes for a tree with no sections.
    cJSON* empty = cJSON_CreateObject();
    if (empty == nullptr)
    {
        TARNEL_LOG("Create init json content for %s failed! %s\n", path,
                   strerror(ENOMEM));
        return;
    }
    char* text = cJSON_Print(empty);
    cJSON_Delete(empty);
    if (text == nullptr)
    {
        TARNEL_LOG("Convert json to text for %s failed! %s\n", path,
                   strerror(ENOMEM));
        return;
    }
    create_dir(path, 0755);
    if (!tarnel::replaceFile(path, text))
    {
        TARNEL_LOG("Unable to create file %s\n", path);
    }
    cJSON_free(text);
}

// Opens, creating when missing, the lock file and write-locks all of it. JSON_CONFIG_LOCK_NONBLOCK
// only adds O_NONBLOCK to the open flags. On failure nothing is stored in the handle, so lock_fd
// stays -1.
bool takeLock(json_config_t* conf)
{
    int flags = O_RDWR | O_CREAT;
    if (conf->flags & JSON_CONFIG_LOCK_NONBLOCK)
    {
        flags |= O_NONBLOCK;
    }
    int fd = tarnel::detail::openLockFile(conf->lockpath, flags);
    if (fd < 0)
    {
        return false;
    }
    if (lockWholeFile(fd, F_WRLCK) < 0)
    {
        TARNEL_LOG("Set write lock %s failed! %s\n", conf->lockpath,
                   strerror(errno));
        close(fd);
        return false;
    }
    conf->lock_fd = fd;
    return true;
}

// The text of the file, read whole (lib/common's tarnel/read_file.hpp): a
// directory, FIFO or device at the path is refused before it can block the
// reader. A missing file is created first. False (logged) when it cannot be
// read.
bool readConfigText(const char* path, std::string& text)
{
    using Status = tarnel::FileText::Status;
    // The first read tells a missing file (ENOENT) from one that exists but cannot be opened; only
    // the missing one is created, then read a second time.
    auto file = tarnel::readRegularFile(path);
    if (file.status == Status::cannotOpen && file.error == ENOENT)
    {
        TARNEL_LOG("Configue file %s not exist, create it ...\n", path);
        createInitialFile(path);
        file = tarnel::readRegularFile(path);
        // A second failure to open means the creation did not work; every other status of the
        // second read goes on to the switch below.
        if (file.status == Status::cannotOpen)
        {
            TARNEL_LOG("Unable to open file %s\n", path);
            return false;
        }
    }
    switch (file.status)
    {
        case Status::ok:
            text = std::move(file.text);
            return true;
        case Status::cannotOpen:
            // The file is there but cannot be read (permissions, a broken
            // path): creating it anew would throw its content away.
            TARNEL_LOG("Unable to open file %s. %s\n", path,
                       file.reason.c_str());
            return false;
        case Status::notRegularFile:
            TARNEL_LOG("Configure file %s is not a regular file\n", path);
            return false;
        case Status::tooLarge:
        case Status::readFailed:
            TARNEL_LOG("Unable to read file %s: %s\n", path,
                       file.reason.c_str());
            return false;
    }
    return false;
}

// An empty tree; NULL (logged) when out of memory.
cJSON* emptyTree()
{
    // Used for a switched-off file and for text that was not JSON, so in both cases the handle
    // starts with no sections.
    cJSON* root = cJSON_CreateObject();
    if (root == nullptr)
    {
        TARNEL_LOG("Allocate mgt data failed!\n");
    }
    return root;
}

// Parses the file; text that is not JSON gives an empty, rewritten file.
// NULL (logged) for JSON that is not an object, or when out of memory.
cJSON* parseFile(const char* path, const std::string& text)
{
    // The length is passed, so the parse reads exactly the bytes of the file.
    cJSON* root = cJSON_ParseWithLength(text.data(), text.size());
    if (root == nullptr)
    {
        TARNEL_LOG("Failed parsing file %s, recreate it...\n", path);
        createInitialFile(path);
        // The handle's tree matches the rewritten file: an empty object.
        return emptyTree();
    }
    if (!cJSON_IsObject(root))
    {
        TARNEL_LOG("Configure file %s is not a JSON object, left "
                   "unchanged\n",
                   path);
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

// The section object, or NULL when missing; a member that is not an object
// is reported through `notObject`.
cJSON* findSection(json_config_t* conf, const char* section,
                   bool* notObject = nullptr)
{
    // The root is always an object here: parseFile refuses anything else and emptyTree makes one.
    // cJSON_GetObjectItem matches names without regard to case.
    cJSON* s = cJSON_GetObjectItem(conf->root, section);
    if (s != nullptr && !cJSON_IsObject(s))
    {
        if (notObject != nullptr)
        {
            *notObject = true;
        }
        return nullptr;
    }
    return s;
}

// The item of the section, or NULL when the section or the item is missing.
cJSON* findItem(json_config_t* conf, const char* section, const char* item)
{
    cJSON* s = findSection(conf, section);
    return s != nullptr ? cJSON_GetObjectItem(s, item) : nullptr;
}

// Finds or creates the section; NULL (logged) when that fails.
cJSON* sectionForWrite(json_config_t* conf, const char* section)
{
    // A member of that name that is not an object is refused rather than replaced, so a write
    // never throws away a value of another type.
    bool notObject = false;
    cJSON* s = findSection(conf, section, &notObject);
    if (notObject)
    {
        TARNEL_LOG("Section %s is not an object!\n", section);
        return nullptr;
    }
    if (s != nullptr)
    {
        return s;
    }
    s = cJSON_CreateObject();
    if (s == nullptr || !cJSON_AddItemToObject(conf->root, section, s))
    {
        cJSON_Delete(s);
        TARNEL_LOG("Create section %s failed!\n", section);
        return nullptr;
    }
    return s;
}

// Puts `value` in place of the item named `item` (its stored spelling is
// kept), or adds it as a new item. Takes ownership of value; false when it
// could not be placed.
bool putItem(cJSON* section, const char* item, cJSON* value)
{
    if (value == nullptr)
    {
        return false;
    }
    // The lookup ignores case, so the item found may be spelled differently: with a stored "Port"
    // and item "port", the new value replaces "Port" and keeps that spelling.
    cJSON* old = cJSON_GetObjectItem(section, item);
    if (old != nullptr)
    {
        // The stored name is copied out first because the replace deletes the old item, name
        // included; the case-sensitive replace then hits exactly the item found.
        const std::string stored = old->string;
        if (!cJSON_ReplaceItemInObjectCaseSensitive(section, stored.c_str(),
                                                    value))
        {
            cJSON_Delete(value);
            return false;
        }
        return true;
    }
    if (!cJSON_AddItemToObject(section, item, value))
    {
        cJSON_Delete(value);
        return false;
    }
    return true;
}

// Puts `value` (owned, may be NULL when its creation failed) in the
// section, which is created when missing, and marks the handle dirty.
// A failure to place it is logged with `shown`, the value as text.
int setItem(json_config_t* conf, const char* section, const char* item,
            cJSON* value, const char* shown)
{
    cJSON* s = sectionForWrite(conf, section);
    if (s == nullptr)
    {
        cJSON_Delete(value);
        return -1;
    }
    // Checked before the put only to pick the log text; after a successful put the item always
    // exists.
    const bool exists = cJSON_GetObjectItem(s, item) != nullptr;
    if (!putItem(s, item, value))
    {
        if (exists)
        {
            TARNEL_LOG("Create update value %s of item %s in section %s "
                       "failed!\n",
                       shown, item, section);
        }
        else
        {
            TARNEL_LOG("Create item %s:%s at %s in section failed!\n", item,
                       shown, section);
        }
        return -1;
    }
    // Set only after a successful put, so json_config_release writes back only trees that were
    // changed.
    conf->dirty = 1;
    return 0;
}

void logNullArguments(const void* conf, const void* section, const void* item,
                      const void* value)
{
    TARNEL_LOG("Input conf(%p) or section(%p) or item(%p) or "
               "value(%p) is NULL!\n",
               conf, section, item, value);
}

// The names point into the tree, not copies: they stay valid only until that object changes or the
// handle is released, and json_config_free_list frees just the array. An empty object gives NULL
// and 0 with success.
int nameList(cJSON* object, char*** names, int* count)
{
    const int n = cJSON_GetArraySize(object);
    *names = nullptr;
    *count = 0;
    if (n == 0)
    {
        return 0;
    }
    auto* array = static_cast<char**>(std::malloc(sizeof(char*) * n));
    if (array == nullptr)
    {
        TARNEL_LOG("malloc memory for list failed. %s\n", strerror(errno));
        return -1;
    }
    int i = 0;
    // i < n keeps the walk inside the array even if the children outnumber the count taken above.
    for (cJSON* m = object->child; m != nullptr && i < n; m = m->next)
    {
        array[i++] = m->string;
    }
    *names = array;
    *count = i;
    return 0;
}

} // namespace

extern "C"
{
// Returns NULL on every failure, logged, with the lock given back by freeHandle. The lock is taken
// before the file is read and kept until release, so the text read and the text written back are
// both under it.
json_config_t* json_config_load(const char* path, const char* lockpath,
                                unsigned flags)
{
    auto* conf =
        static_cast<json_config_t*>(std::calloc(1, sizeof(json_config_t)));
    if (conf == nullptr)
    {
        TARNEL_LOG("Allocate mgt data failed!\n");
        return nullptr;
    }
    conf->path = path;
    conf->lockpath = lockpath;
    conf->flags = flags;
    conf->lock_fd = -1;
    if (path == nullptr)
    {
        TARNEL_LOG("Input path is NULL!\n");
        freeHandle(conf);
        return nullptr;
    }
    // Without a lockpath no lock is taken and lock_fd stays -1.
    if (lockpath != nullptr && !takeLock(conf))
    {
        freeHandle(conf);
        return nullptr;
    }
    // A file linked to a device is switched off: an empty tree, and no
    // write-back (below).
    if (tarnel::isSwitchedOffFile(path))
    {
        conf->root = emptyTree();
    }
    else
    {
        std::string text;
        if (!readConfigText(path, text))
        {
            freeHandle(conf);
            return nullptr;
        }
        conf->root = parseFile(path, text);
    }
    // NULL here comes from an out-of-memory emptyTree or from JSON that is not an object, whose
    // file parseFile leaves unchanged.
    if (conf->root == nullptr)
    {
        freeHandle(conf);
        return nullptr;
    }
    return conf;
}

// Writes the tree back only when a set or delete marked it dirty and the path is not switched off,
// then frees the handle. The write happens before freeHandle drops the lock. On a failed print or
// write -1 is returned and the handle is not freed.
int json_config_release(json_config_t* conf)
{
    if (conf == nullptr)
    {
        TARNEL_LOG("Input conf is NULL!\n");
        return -1;
    }
    if (conf->dirty && !tarnel::isSwitchedOffFile(conf->path))
    {
        char* text = cJSON_Print(conf->root);
        if (text == nullptr)
        {
            TARNEL_LOG("Convert json to text for %s failed! %s\n", conf->path,
                       strerror(ENOMEM));
            return -1;
        }
        const bool written = tarnel::replaceFile(conf->path, text);
        cJSON_free(text);
        if (!written)
        {
            return -1;
        }
    }
    freeHandle(conf);
    return 0;
}

int json_config_set_string(json_config_t* conf, const char* section,
                           const char* item, const char* value)
{
    if (conf == nullptr || section == nullptr || item == nullptr ||
        value == nullptr)
    {
        logNullArguments(conf, section, item, value);
        return -1;
    }
    // A NULL from cJSON_CreateString reaches putItem, which reports it as a failed put, so an
    // out-of-memory value is logged and gives -1.
    return setItem(conf, section, item, cJSON_CreateString(value), value);
}

int json_config_set_number(json_config_t* conf, const char* section,
                           const char* item, double value)
{
    if (conf == nullptr || section == nullptr || item == nullptr)
    {
        TARNEL_LOG("Input conf(%p) or section(%p) or item(%p) is "
                   "NULL!\n",
                   static_cast<void*>(conf), static_cast<const void*>(section),
                   static_cast<const void*>(item));
        return -1;
    }
    char shown[512];
    // The text only feeds the failure log; 1.5 shows as "1.500000".
    std::snprintf(shown, sizeof(shown), "%f", value);
    return setItem(conf, section, item, cJSON_CreateNumber(value), shown);
}

// Returns 1 when the section or item is missing, -1 for a NULL argument, a non-string item or a
// buffer too small, 0 after copying.
int json_config_get_string(json_config_t* conf, const char* section,
                           const char* item, char* value, int size)
{
    if (conf == nullptr || section == nullptr || item == nullptr ||
        value == nullptr)
    {
        logNullArguments(conf, section, item, value);
        return -1;
    }
    cJSON* it = findItem(conf, section, item);
    if (it == nullptr)
    {
        return 1;
    }
    const char* text = cJSON_GetStringValue(it);
    if (text == nullptr)
    {
        TARNEL_LOG("Item %s in section %s is not a string!\n", item, section);
        return -1;
    }
    const size_t needed = std::strlen(text) + 1;
    // The copy needs the text plus its terminator: "abc" needs 4 bytes, so a size of 3 or a
    // negative size gives -1 and leaves value untouched.
    if (size < 0 || needed > static_cast<size_t>(size))
    {
        TARNEL_LOG("Item %s in section %s value length(%d) is too "
                   "big!\n",
                   item, section, static_cast<int>(needed));
        return -1;
    }
    std::memcpy(value, text, needed);
    return 0;
}

// Returns 1 when missing, -1 for a NULL argument or a non-number, 0 after storing; value is
// written only on 0.
int json_config_get_number(json_config_t* conf, const char* section,
                           const char* item, double* value)
{
    if (conf == nullptr || section == nullptr || item == nullptr ||
        value == nullptr)
    {
        logNullArguments(conf, section, item, value);
        return -1;
    }
    cJSON* it = findItem(conf, section, item);
    if (it == nullptr)
    {
        return 1;
    }
    if (!cJSON_IsNumber(it))
    {
        TARNEL_LOG("Item %s in section %s is not a number!\n", item, section);
        return -1;
    }
    *value = cJSON_GetNumberValue(it);
    return 0;
}

// conf must not be NULL. The handle is marked dirty even when no such section existed, so release
// then rewrites the file.
void json_config_delete_section(json_config_t* conf, const char* section)
{
    cJSON_DeleteItemFromObject(conf->root, section);
    conf->dirty = 1;
}

// As with sections, the handle is marked dirty whether or not anything was removed; a missing
// section or one that is not an object deletes nothing.
void json_config_delete_item(json_config_t* conf, const char* section,
                             const char* item)
{
    cJSON* s = findSection(conf, section);
    if (s != nullptr)
    {
        cJSON_DeleteItemFromObject(s, item);
    }
    conf->dirty = 1;
}

int json_config_get_section_list(json_config_t* conf, char*** names, int* count)
{
    return nameList(conf->root, names, count);
}

// Returns 1 with NULL and 0 when the section is missing or not an object, otherwise nameList's
// result.
int json_config_get_item_list(json_config_t* conf, const char* section,
                              char*** names, int* count)
{
    cJSON* s = findSection(conf, section);
    if (s == nullptr)
    {
        *names = nullptr;
        *count = 0;
        return 1;
    }
    return nameList(s, names, count);
}

void json_config_free_list(char** names)
{
    std::free(names);
}

// Returns 0 when found, -1 for a NULL argument or a file that cannot be read (logged unless it
// could not be opened), -2 when the key is absent and -3 when value cannot hold the value and its
// terminator; a size of 0 always gives -3.
int systemd_env_file_read(const char* path, const char* key, char* value,
                          unsigned size)
{
    if (path == nullptr || key == nullptr || value == nullptr)
    {
        return -1;
    }
    if (tarnel::isSwitchedOffFile(path))
    {
        return -2; // reads as empty: the key is not in it
    }
    auto file = tarnel::readRegularFile(path);
    if (!file.ok())
    {
        if (file.status != tarnel::FileText::Status::cannotOpen)
        {
            TARNEL_LOG("Unable to read file %s: %s\n", path,
                       file.reason.c_str());
        }
        return -1;
    }
    std::string_view rest = file.text;
    while (!rest.empty())
    {
        // A line with its newline, when it has one.
        const size_t end = rest.find('\n');
        const std::string_view line =
            rest.substr(0, end == std::string_view::npos ? end : end + 1);
        rest.remove_prefix(line.size());
        const size_t eq = line.find('=');
        // The key must equal the bytes before the first '=' exactly: with key "A", a line "A=1"
        // matches but "A =1" does not.
        if (eq == std::string_view::npos || line.substr(0, eq) != key)
        {
            continue;
        }
        const std::string_view found = line.substr(eq + 1);
        if (found.size() >= size)
        {
            return -3;
        }
        std::memcpy(value, found.data(), found.size());
        value[found.size()] = '\0';
        return 0;
    }
    return -2;
}

// Returns 1 only when the item is a number whose integer part is 1: 1.7 gives 1, while 2, 0.9, a
// string or a missing item give 0. Loading without a lockpath takes no lock, but a missing file is
// still created by the load.
int get_system_lock_status(const char* path, const char* section,
                           const char* item)
{
    json_config_t* conf = json_config_load(path, nullptr, 0);
    if (conf == nullptr)
    {
        tarnel_print_text(stdout, "Load config file %s failed.\n",
                          path != nullptr ? path : "(null)");
        std::fflush(stdout);
        return 0;
    }
    double number = 0;
    const int found = json_config_get_number(conf, section, item, &number);
    json_config_release(conf);
    // Nothing was set, so the release writes nothing back; it only frees the handle.
    return found == 0 && std::trunc(number) == 1.0 ? 1 : 0;
}

} // extern "C"
