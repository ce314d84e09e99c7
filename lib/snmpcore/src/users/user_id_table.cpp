// getBmcUserIdFromUserName: the IPMI user ids of the IPMI user table file,
// kept in a table that is rebuilt when the file's last-write time changes.
#include "snmpcore/snmpcore.h"
#include "tarnel/json_parse.hpp"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

namespace
{

constexpr std::size_t ipmiUserCount = 16;

struct UserIdTable
{
    std::mutex mutex;
    std::map<std::string, int> ids;
    std::filesystem::file_time_type loadedWriteTime{};
};

UserIdTable& userIdTable()
{
    static UserIdTable table;
    return table;
}

// Rebuilds the table from the file (the mutex held). False after printing
// why the file cannot be used; the table then keeps what the design says
// (its old content, or the names before a bad entry).
bool reload(UserIdTable& table, const std::string& file)
{
    // Regular files only, read whole: a FIFO at the path would hold the
    // caller, a device would never end.
    const auto text = tarnel::readRegularFile(file);
    if (!text.ok())
    {
        tarnel_print_text(stderr,
                          "getBmcUserIdFromUserName: Error parsing file.\n");
        return false;
    }
    auto users = tarnel::parseJson(text.text).document;
    std::error_code ec;
    auto writeTime = std::filesystem::last_write_time(file, ec);
    if (!ec)
    {
        table.loadedWriteTime = writeTime;
    }
    if (!users.is_array() || users.size() != ipmiUserCount)
    {
        tarnel_print_text(
            stderr, "getBmcUserIdFromUserName: json user num is not 16.\n");
        return false;
    }
    table.ids.clear();
    for (std::size_t i = 0; i < ipmiUserCount; ++i)
    {
        const auto& entry = users[i];
        if (entry.is_null())
        {
            tarnel_print_text(stderr,
                              "getBmcUserIdFromUserName: json item is null.\n");
            return false;
        }
        auto name = entry.is_object() ? entry.find("user_name") : entry.end();
        if (!entry.is_object() || name == entry.end() || !name->is_string())
        {
            tarnel_print_text(stderr,
                              "getBmcUserIdFromUserName: json item %zu has no "
                              "user_name text.\n",
                              i);
            return false;
        }
        table.ids[name->get<std::string>()] = static_cast<int>(i + 1);
    }
    return true;
}

// The id of `name` (0 when absent); nullopt when the file could not be
// used.
std::optional<int> lookUp(const std::string& file, const std::string& name)
{
    auto& table = userIdTable();
    std::lock_guard lock(table.mutex);
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
    {
        auto writeTime = std::filesystem::last_write_time(file, ec);
        if (table.ids.empty() || ec || writeTime != table.loadedWriteTime)
        {
            if (!reload(table, file))
            {
                return std::nullopt;
            }
        }
    }
    auto found = table.ids.find(name);
    return found == table.ids.end() ? 0 : found->second;
}

} // namespace

extern "C"
{
SNMPCORE_API int getBmcUserIdFromUserName(const char* file,
                                          const char* userName)
{
    if (file == nullptr || userName == nullptr)
    {
        return 0;
    }
    std::optional<int> id;
    try
    {
        id = lookUp(file, userName);
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stderr, "getBmcUserIdFromUserName: %s.\n", e.what());
        return 0;
    }
    if (!id)
    {
        return 0;
    }
    tarnel_print_text(stderr, "getBmcUserIdFromUserName: userId(%d).\n", *id);
    return *id;
}

} // extern "C"
