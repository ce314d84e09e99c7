// cpldjtag as a process against the version store under a temporary root
// (and a private system bus, which the tool opens but does not use).
#include "store_support.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <testbench/testbench.hpp>

namespace
{

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The tool's library opens the system bus, here a private one.
class CpldJtag : public testbench::BusTest
{
protected:
    std::string storePath() const
    {
        return root.at("/usr/share/firmware/version.json");
    }
    fwstate_test::Section storeSection(const std::string& firmware) const
    {
        return fwstate_test::readSection(storePath(), firmware);
    }
    testbench::ToolRun cpldjtag()
    {
        return testbench::runTool(
            {testbench::built("tools/fwupdate/cpldjtag/cpldjtag"), "ignored",
             "arguments"});
    }
};

TEST_F(CpldJtag, PromotesTheUpdateRecord)
{
    testbench::writeFile(storePath(), R"({
        "CPLD": {"update_state": "Update", "Update_count": "1",
                 "Update_0": "0x21", "Active_count": "3",
                 "Active_0": "0x20", "Active_2": "old"},
        "PSU": {"Active_0": "1.0"}})");
    auto run = cpldjtag();
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(storeSection("CPLD"),
                UnorderedElementsAre(
                    Pair("update_state", "Active"), Pair("Update_count", "1"),
                    Pair("Update_0", "0x21"), Pair("Active_count", "1"),
                    Pair("Active_0", "0x21"), Pair("Active_2", "old")));
    EXPECT_THAT(storeSection("PSU"),
                UnorderedElementsAre(Pair("Active_0", "1.0")));
}

TEST_F(CpldJtag, WithoutAnUpdateRecordTheEmptyTextIsPromoted)
{
    testbench::writeFile(storePath(), R"({"CPLD": {"update_state": "Update",
        "Active_count": "2", "Active_0": "0x20", "Active_1": "0x1f"}})");
    auto run = cpldjtag();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("cpldjtag: no CPLD version of state "
                                   "Update, the empty version promoted\n"));
    EXPECT_THAT(storeSection("CPLD"),
                UnorderedElementsAre(
                    Pair("update_state", "Active"), Pair("Active_count", "1"),
                    Pair("Active_0", ""), Pair("Active_1", "0x1f")));

    // A store that was not there is made with the same records.
    std::filesystem::remove(storePath());
    run = cpldjtag();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(storeSection("CPLD"),
                UnorderedElementsAre(Pair("update_state", "Active"),
                                     Pair("Active_count", "1"),
                                     Pair("Active_0", "")));
}

TEST_F(CpldJtag, AnExceptionsTextIsPrintedEscaped)
{
    // The store cannot be looked at (a loop of links) below a root whose
    // name holds a terminal escape: the exception names the path.
    testbench::TempDir area;
    const std::string odd = area.path() + "/root\x1b[2J";
    const std::string store = odd + "/usr/share/firmware/version.json";
    std::filesystem::create_directories(
        std::filesystem::path(store).parent_path());
    std::filesystem::create_symlink(store, store);
    auto run = testbench::runTool(
        {testbench::built("tools/fwupdate/cpldjtag/cpldjtag")},
        {{"TARNEL_ROOT", odd}});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("cpldjtag: "));
    EXPECT_THAT(run.err,
                HasSubstr(area.path() +
                          "/root\\x1b[2J/usr/share/firmware/version.json"));
    EXPECT_THAT(run.err, Not(HasSubstr("\x1b")));
}

} // namespace
