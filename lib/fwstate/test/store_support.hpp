// Reading the version store file the way another program would.
#pragma once

#include <cjson/cJSON.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <testbench/testbench.hpp>

namespace fwstate_test
{

using Section = std::map<std::string, std::string>;

// The string items of each section; nullopt when the file is no JSON object.
inline std::optional<std::map<std::string, Section>>
    readStore(const std::string& path)
{
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(
        cJSON_Parse(testbench::readFile(path).c_str()), cJSON_Delete);
    if (!cJSON_IsObject(root.get()))
    {
        return std::nullopt;
    }
    std::map<std::string, Section> sections;
    const cJSON* section = nullptr;
    cJSON_ArrayForEach(section, root.get())
    {
        auto& items = sections[section->string];
        const cJSON* item = nullptr;
        cJSON_ArrayForEach(item, section)
        {
            items[item->string] =
                cJSON_IsString(item) ? item->valuestring : "<not a string>";
        }
    }
    return sections;
}

// The string items of one section; empty when the file is no JSON object or
// has no such section.
inline Section readSection(const std::string& path, const std::string& name)
{
    auto sections = readStore(path);
    return sections ? (*sections)[name] : Section{};
}

} // namespace fwstate_test
