// The configuration and runtime files as start-up reads them.
#include "psu_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <testbench/testbench.hpp>
#include <vector>

namespace
{

using ::testing::HasSubstr;

// Each test gets a fresh root, an empty PSU table and its log output sent through
// TARNEL_LOG_CAPTURE into a file under the root, which logged() reads back.
class PsuConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::memset(&psu_table, 0, sizeof(psu_table));
        ::setenv("TARNEL_LOG_CAPTURE", capture.c_str(), 1);
    }
    // Unset so the capture path, which lies in this test's root, is not used after the root goes
    // away.
    void TearDown() override
    {
        ::unsetenv("TARNEL_LOG_CAPTURE");
    }

    void writeConfig(const nlohmann::json& config) const
    {
        testbench::writeFile(root.at(PSU_CONFIG_FILE), config.dump());
    }

    std::string logged() const
    {
        return testbench::readFile(capture);
    }

    testbench::TempRoot root;
    // Declared after root, so root.path() is ready when capture is initialised.
    std::string capture = root.path() + "/syslog";
};

TEST_F(PsuConfigTest, ReadsCountBusesAndAddresses)
{
    struct Case
    {
        const char* name;
        nlohmann::json config;
        int result;
        uint32_t count;
        std::vector<std::pair<uint32_t, uint32_t>> psus; // bus, addr
    };
    // Results: 0 on success, also when count is not a number (count 0) or above four (clamped to
    // 4, psu5 ignored); 1 when a section, address or the count is missing, keeping values read
    // before the gap; -1 for a 256-character value. "58" and "0x58" both read as hex 0x58.
    const std::vector<Case> cases{
        {"hex with and without 0x",
         {{"psu", {{"count", "2"}}},
          {"psu1", {{"bus", "7"}, {"addr", "58"}}},
          {"psu2", {{"bus", "8"}, {"addr", "0x58"}}}},
         0,
         2,
         {{7, 0x58}, {8, 0x58}}},
        {"second section missing",
         {{"psu", {{"count", "2"}}}, {"psu1", {{"bus", "7"}, {"addr", "59"}}}},
         1,
         2,
         {{7, 0x59}, {0, 0}}},
        {"address missing",
         {{"psu", {{"count", "2"}}},
          {"psu1", {{"bus", "7"}}},
          {"psu2", {{"bus", "8"}, {"addr", "5a"}}}},
         1,
         2,
         {{7, 0}, {0, 0}}},
        {"count missing", {{"psu", {{"manufacturer", "GreatWall"}}}}, 1, 0, {}},
        {"count not a number", {{"psu", {{"count", "many"}}}}, 0, 0, {}},
        {"count above four",
         {{"psu", {{"count", "9"}}},
          {"psu1", {{"bus", "1"}, {"addr", "50"}}},
          {"psu2", {{"bus", "2"}, {"addr", "51"}}},
          {"psu3", {{"bus", "3"}, {"addr", "52"}}},
          {"psu4", {{"bus", "4"}, {"addr", "53"}}},
          {"psu5", {{"bus", "5"}, {"addr", "54"}}}},
         0,
         4,
         {{1, 0x50}, {2, 0x51}, {3, 0x52}, {4, 0x53}}},
        {"value too long",
         {{"psu", {{"count", std::string(256, '1')}}}},
         -1,
         0,
         {}},
    };
    for (const auto& c : cases)
    {
        // Reset per case, since a partial load leaves entries from the case before.
        std::memset(&psu_table, 0, sizeof(psu_table));
        writeConfig(c.config);
        EXPECT_EQ(c.result, psu_config_load()) << c.name;
        EXPECT_EQ(c.count, psu_table.count) << c.name;
        for (size_t i = 0; i < c.psus.size(); ++i)
        {
            EXPECT_EQ(c.psus[i].first, psu_table.psu[i].bus) << c.name << i;
            EXPECT_EQ(c.psus[i].second, psu_table.psu[i].addr) << c.name << i;
        }
    }
    // The log gathers every case's messages, so both failures appear in it.
    EXPECT_THAT(logged(), HasSubstr("] Get PSU count failed."));
    EXPECT_THAT(logged(), HasSubstr("] PSU count 9 above 4"));
}

TEST_F(PsuConfigTest, AFileThatCannotBeLoadedFailsTheLoad)
{
    // A missing file is created empty: no count, no PSUs, start-up goes on.
    EXPECT_EQ(1, psu_config_load());
    EXPECT_EQ(0u, psu_table.count);
    // One that cannot be read at all fails.
    std::remove(root.at(PSU_CONFIG_FILE).c_str());
    // A directory at the file's path cannot be loaded, which gives -1 and a load failure message.
    testbench::makeDirs(root.at(PSU_CONFIG_FILE));
    EXPECT_EQ(-1, psu_config_load());
    EXPECT_THAT(logged(), HasSubstr("] Load config file "));
}

TEST_F(PsuConfigTest, RuntimeFileIsCompletedAndRead)
{
    const std::string path = root.at(PSU_RUNTIME_FILE);
    // Only redundancy is given; the load fills master_index with "0" and writes it back to the
    // file.
    testbench::writeFile(path, R"({"mode": {"redundancy": "1"}})");
    ASSERT_EQ(0, psu_runtime_load());
    EXPECT_EQ(1u, psu_table.redundancy);
    EXPECT_EQ(0u, psu_table.master_index);
    const auto stored = nlohmann::json::parse(testbench::readFile(path));
    EXPECT_EQ("1", stored["mode"]["redundancy"]);
    EXPECT_EQ("0", stored["mode"]["master_index"]);
    psu_table_print(PSU_PRINT_SUMMARY);
    // The summary prints mode 1 as active/standby.
    EXPECT_THAT(logged(), HasSubstr("] PSU count 0, active/standby, master 0"));

    // A value longer than 63 characters ends the start-up.
    testbench::writeFile(
        path, nlohmann::json{{"mode",
                              {{"redundancy", "0"},
                               {"master_index", std::string(64, '1')}}}}
                  .dump());
    // A 64-character value makes psu_runtime_load return a negative result.
    EXPECT_GT(0, psu_runtime_load());
    EXPECT_THAT(logged(), HasSubstr("] Create PSU runtime data failed."));
}

} // namespace
