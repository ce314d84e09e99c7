// Runs one of the firmware update tools as a process and reads the
// version store it left under the test's root.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <testbench/testbench.hpp>
#include <vector>

namespace fwupdate_test
{

struct ToolRun
{
    int status = -1; // exit status, -1 when it did not exit
    std::string output;
};

// `env` is added to the test's environment (the hardware simulator's, for
// one).
inline ToolRun runTool(const std::string& program,
                       std::vector<std::string> args,
                       std::map<std::string, std::string> env = {})
{
    args.insert(args.begin(), testbench::built(program));
    testbench::Process tool(args, std::move(env));
    auto status = tool.wait(std::chrono::seconds(30));
    ToolRun run;
    run.output = tool.output();
    if (status && WIFEXITED(*status))
    {
        run.status = WEXITSTATUS(*status);
    }
    return run;
}

using Section = std::map<std::string, std::string>;

// The string items of one firmware's section of the version store.
inline Section storeSection(const testbench::TempRoot& root,
                            const std::string& firmware)
{
    const std::string path = root.at("/usr/share/firmware/version.json");
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(
        cJSON_Parse(testbench::readFile(path).c_str()), cJSON_Delete);
    Section items;
    const cJSON* section =
        cJSON_GetObjectItemCaseSensitive(doc.get(), firmware.c_str());
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, section)
    {
        if (cJSON_IsString(item))
        {
            items[item->string] = item->valuestring;
        }
    }
    return items;
}

} // namespace fwupdate_test
