// The version store /usr/share/firmware/version.json.
#include "fwstate/fw_manager.hpp"
#include "store_support.hpp"
#include "testbench/file_modes.hpp"
#include "testbench/journal_capture.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <testbench/testbench.hpp>
#include <unistd.h>

namespace
{

using namespace phosphor::software::updater;
using fwstate_test::readStore;
using fwstate_test::Section;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

// storePath maps the store's fixed path into the fixture's `root`. section parses the file with
// cJSON, independently of FwManager.
class VersionStoreTest : public testbench::BusTest
{
protected:
    std::string storePath() const
    {
        return root.at("/usr/share/firmware/version.json");
    }
    // On a file that does not parse, this records a test failure and still returns an empty
    // section, so the caller's checks go on.
    Section section(const std::string& name)
    {
        auto store = readStore(storePath());
        EXPECT_TRUE(store.has_value()) << "the store is not JSON";
        return store ? (*store)[name] : Section{};
    }
};

// Keys are "<name>_<seq>", "<name>_count", "update_state" and "check_result", and all values are
// strings. Sequence -1 becomes "Active_-1". An absent record reads as "".
TEST_F(VersionStoreTest, RecordsRoundTripAsStrings)
{
    FwManager fw("PSU");
    EXPECT_EQ(fw.saveVersion("Active", 0, "1.2"), 0);
    EXPECT_EQ(fw.saveVersion("Active", -1, "neg"), 0);
    EXPECT_EQ(fw.saveVersionCount("Active", 2), 0);
    EXPECT_EQ(fw.saveUpdateState("Update"), 0);
    EXPECT_EQ(fw.saveImageCheckResult(true), 0);

    EXPECT_EQ(fw.getVersion("Active", 0), "1.2");
    EXPECT_EQ(fw.getVersion("Active", -1), "neg");
    EXPECT_EQ(fw.getVersion("Active", 1), "");
    EXPECT_EQ(fw.getVersionCount("Active"), 2);
    EXPECT_EQ(fw.readUpdateState(), "Update");
    EXPECT_TRUE(fw.readImageCheckResult());

    EXPECT_THAT(section("PSU"),
                UnorderedElementsAre(
                    Pair("Active_0", "1.2"), Pair("Active_-1", "neg"),
                    Pair("Active_count", "2"), Pair("update_state", "Update"),
                    Pair("check_result", "yes")));

    // Another firmware has a section of its own.
    FwManager other("BMC");
    // Sections are keyed by the FwManager name, so a BMC write leaves the PSU record as it was.
    EXPECT_EQ(other.getVersion("Active", 0), "");
    EXPECT_EQ(other.saveVersion("Active", 0, "9"), 0);
    EXPECT_EQ(fw.getVersion("Active", 0), "1.2");
}

// The store gets the mode fopen(path, "w+") leaves: 0666 less the umask
// when the first save makes it, its own when a save rewrites it.
TEST_F(VersionStoreTest, TheStoreGetsTheModeFopenLeaves)
{
    testbench::expectFopenModes({{storePath(), "{}"}}, [&] {
        FwManager fw("PSU");
        EXPECT_EQ(fw.saveVersion("Active", 0, "1.2"), 0);
    });
}

TEST_F(VersionStoreTest, TextThatIsNotUtf8IsStoredWithQuestionMarks)
{
    // A version from a device, a state name from a command line: bytes
    // that are not UTF-8 (a lone continuation byte, an overlong form, a
    // surrogate) are kept as '?', so the file stays JSON text.
    FwManager fw("PSU\xff");
    ASSERT_EQ(fw.saveVersion("Act\x80ive", 0, "1.\xc0\xaf \xed\xa0\x80"), 0);
    ASSERT_EQ(fw.saveVersion("Active", 1, "caf\xc3\xa9"), 0);

    nlohmann::json store;
    ASSERT_NO_THROW(
        store = nlohmann::json::parse(testbench::readFile(storePath())));
    EXPECT_EQ(store["PSU?"]["Act?ive_0"], "1.?? ???");
    EXPECT_EQ(store["PSU?"]["Active_1"], "caf\xc3\xa9");
    // The same names find the records again.
    EXPECT_EQ(fw.getVersion("Act\x80ive", 0), "1.?? ???");
    EXPECT_EQ(fw.deleteVersion("Act\x80ive", 0), 0);
    // Both names map to the stored key "Act?ive_0", so reading "" here shows the delete removed
    // that record.
    EXPECT_EQ(fw.getVersion("Act?ive", 0), "");
}

// Deleting all records finds them by the name as stored, as every other
// call does; two names that differ only in bytes which are not UTF-8
// share their records.
TEST_F(VersionStoreTest, DeleteAllFindsRecordsOfANameThatIsNotUtf8)
{
    FwManager fw("PSU");
    // "\xff" and "\xfe" both turn into '?', so the count and both records share the stored name
    // "Act?ive". Count 2 covers sequences 0 and 1.
    ASSERT_EQ(fw.saveVersionCount("Act\xffive", 2), 0);
    ASSERT_EQ(fw.saveVersion("Act\xffive", 0, "1.0"), 0);
    ASSERT_EQ(fw.saveVersion("Act\xfeive", 1, "1.1"), 0);
    ASSERT_EQ(fw.saveVersion("Active", 0, "other"), 0);

    // Sequence 65535 means delete all, as the journal test's "all version" message shows. It reads
    // the count and removes "<name>_0" up to "<name>_<count-1>" and the count itself.
    EXPECT_EQ(fw.deleteVersion("Act\xffive", 65535), 0);
    EXPECT_EQ(fw.getVersionCount("Act\xffive"), 0);
    EXPECT_EQ(fw.getVersion("Act\xffive", 0), "");
    EXPECT_EQ(fw.getVersion("Act\xffive", 1), "");
    EXPECT_THAT(section("PSU"),
                UnorderedElementsAre(Pair("Active_0", "other")));
}

// Only the exact stored string "yes" reads as true. "no", "YES" and a missing item all read as
// false.
TEST_F(VersionStoreTest, ImageCheckResultIsYesOnly)
{
    FwManager fw("BMC");
    EXPECT_FALSE(fw.readImageCheckResult());
    EXPECT_EQ(fw.saveImageCheckResult(false), 0);
    EXPECT_EQ(fw.getVersionStringFromInfo("check_result"), "no");
    EXPECT_FALSE(fw.readImageCheckResult());
    EXPECT_EQ(fw.saveVersionStringFromInfo("check_result", "YES"), 0);
    EXPECT_FALSE(fw.readImageCheckResult());
}

// The table shows std::stoi behaviour: " 7abc" gives 7, because leading spaces are skipped and the
// trailing text is ignored. A sign is accepted. An empty stored value reads as 0, like a missing
// one.
TEST_F(VersionStoreTest, CountsAreReadAsStoi)
{
    FwManager fw("BMC");
    EXPECT_EQ(fw.getVersionCount("Active"), 0);
    const std::pair<const char*, int> table[] = {
        {"3", 3}, {" 7abc", 7}, {"", 0}, {"-2", -2}, {"+4", 4}};
    for (const auto& [text, count] : table)
    {
        SCOPED_TRACE(text);
        ASSERT_EQ(fw.saveVersionStringFromInfo("Active_count", text), 0);
        EXPECT_EQ(fw.getVersionCount("Active"), count);
    }
    ASSERT_EQ(fw.saveVersionStringFromInfo("Active_count", "abc"), 0);
    // "abc" has no digits, so stoi throws std::invalid_argument. "99999999999" is beyond int, so
    // it throws std::out_of_range. Both exceptions reach the caller unhandled.
    EXPECT_THROW(fw.getVersionCount("Active"), std::invalid_argument);
    ASSERT_EQ(fw.saveVersionStringFromInfo("Active_count", "99999999999"), 0);
    EXPECT_THROW(fw.getVersionCount("Active"), std::out_of_range);
    // The lock is free again after the throw.
    EXPECT_EQ(fw.saveVersionCount("Active", 1), 0);
    EXPECT_EQ(fw.getVersionCount("Active"), 1);
}

// Every read call on an absent store returns its default ("", 0, false) without making the file.
TEST_F(VersionStoreTest, ReadsNeverCreateTheStore)
{
    FwManager fw("BMC");
    EXPECT_EQ(fw.getVersion("Active", 0), "");
    EXPECT_EQ(fw.readUpdateState(), "");
    EXPECT_EQ(fw.getVersionCount("Active"), 0);
    EXPECT_FALSE(fw.readImageCheckResult());
    EXPECT_FALSE(fs::exists(storePath()));
}

// The whole value is saved, but a read returns "" once the value exceeds a limit. That limit lies
// between 255 characters (read back) and 300 (not read).
TEST_F(VersionStoreTest, LongValueIsStoredButReadsAsMissing)
{
    FwManager fw("BMC");
    const std::string fits(255, 'v');
    const std::string tooLong(300, 'w');
    EXPECT_EQ(fw.saveVersion("Active", 0, fits), 0);
    EXPECT_EQ(fw.saveVersion("Active", 1, tooLong), 0);
    EXPECT_EQ(fw.getVersion("Active", 0), fits);
    EXPECT_EQ(fw.getVersion("Active", 1), "");
    EXPECT_EQ(section("BMC")["Active_1"], tooLong);
}

// Deleting a record that does not exist (sequence 7, "nothing") still returns 0.
TEST_F(VersionStoreTest, DeleteOneRecord)
{
    FwManager fw("BMC");
    fw.saveVersion("Active", 0, "a");
    fw.saveVersion("Active", 1, "b");
    EXPECT_EQ(fw.deleteVersion("Active", 0), 0);
    EXPECT_EQ(fw.deleteVersion("Active", 7), 0);
    EXPECT_EQ(fw.deleteVersionStringFromInfo("nothing"), 0);
    EXPECT_THAT(section("BMC"), UnorderedElementsAre(Pair("Active_1", "b")));
}

// Count 2 removes Active_0, Active_1 and Active_count. These all stay: Active_2 (beyond the
// count), Active_-1, "Active_01" (not the exact key "Active_1"), other names' records, and
// update_state even though its value is "Active".
TEST_F(VersionStoreTest, DeleteAllRemovesCountedRecordsOnly)
{
    FwManager fw("BMC");
    fw.saveVersionCount("Active", 2);
    for (int i = 0; i < 3; ++i)
    {
        fw.saveVersion("Active", i, "v" + std::to_string(i));
    }
    fw.saveVersion("Active", -1, "neg");
    fw.saveVersion("Update", 0, "u");
    fw.saveVersionStringFromInfo("Active_01", "padded");
    fw.saveUpdateState("Active");

    EXPECT_EQ(fw.deleteVersion("Active", 65535), 0);
    EXPECT_THAT(
        section("BMC"),
        UnorderedElementsAre(Pair("Active_2", "v2"), Pair("Active_-1", "neg"),
                             Pair("Active_01", "padded"), Pair("Update_0", "u"),
                             Pair("update_state", "Active")));
}

// With a count of 2000000000, Active_1999999999 lies below the count and is removed along with
// Active_0 and the count. The delete must finish by looking only at existing items, not at every
// index up to the count.
TEST_F(VersionStoreTest, DeleteAllWithHugeCountTouchesOnlyWhatExists)
{
    FwManager fw("BMC");
    fw.saveVersionCount("Active", 2000000000);
    fw.saveVersion("Active", 0, "a");
    fw.saveVersion("Active", 1999999999, "z");
    fw.saveVersion("Other", 0, "o");
    EXPECT_EQ(fw.deleteVersion("Active", 65535), 0);
    EXPECT_THAT(section("BMC"), UnorderedElementsAre(Pair("Other_0", "o")));
}

// stoi throws on "many" before anything is removed, so both items stay. The save after it
// returning 0 shows the lock was released during unwinding.
TEST_F(VersionStoreTest, DeleteAllWithBadCountThrowsAndKeepsEverything)
{
    FwManager fw("BMC");
    fw.saveVersionStringFromInfo("Active_count", "many");
    fw.saveVersion("Active", 0, "a");
    EXPECT_THROW(fw.deleteVersion("Active", 65535), std::invalid_argument);
    EXPECT_EQ(section("BMC").size(), 2u);
    // The lock was given up.
    EXPECT_EQ(fw.saveVersion("Active", 1, "b"), 0);
}

// Each entry carries NAME plus fields specific to the call, and entries appear in call order.
// Deletes of sequence 0 and of all records get different messages.
TEST_F(VersionStoreTest, SavesAndDeletesAreJournalled)
{
    testbench::JournalCapture journal{testbench::Scope::thisProcess};
    FwManager fw("PSU");
    fw.saveImageCheckResult(false);
    fw.saveUpdateState("Update");
    fw.saveVersionCount("Active", 2);
    fw.saveVersion("Active", -1, "1.2");
    fw.deleteVersion("Active", 0);
    fw.deleteVersion("Active", 65535);
    // The entry of a save comes first, so a failed save is journalled too.
    fs::remove_all(root.at("/run/lock/firmware"));
    // A plain file where the lock directory belongs makes the lock impossible to take, so the save
    // below returns -1.
    testbench::writeFile(root.at("/run/lock/firmware"), "in the way");
    EXPECT_EQ(fw.saveVersion("Active", 3, "x"), -1);

    using Fields = std::map<std::string, std::string>;
    const std::pair<std::string, Fields> expected[] = {
        {"PSU: Save image check result to no", {{"RESULT", "no"}}},
        {"PSU: Save update state to Update", {{"ACTIVE", "Update"}}},
        {"PSU: Save Active version count to 2",
         {{"ACTIVE", "Active"}, {"COUNT", "2"}}},
        {"PSU: Save Active version_-1 1.2",
         {{"ACTIVE", "Active"}, {"SEQ", "-1"}, {"VERSION", "1.2"}}},
        {"PSU: Delete Active version_0", {{"ACTIVE", "Active"}, {"SEQ", "0"}}},
        {"PSU: Delete Active all version", {{"ACTIVE", "Active"}}},
        {"PSU: Save Active version_3 x",
         {{"ACTIVE", "Active"}, {"SEQ", "3"}, {"VERSION", "x"}}},
    };
    auto infos = journal.infos();
    ASSERT_EQ(infos.size(), std::size(expected));
    for (std::size_t i = 0; i < infos.size(); ++i)
    {
        const auto& [message, fields] = expected[i];
        SCOPED_TRACE(message);
        EXPECT_EQ(infos[i]["MESSAGE"], message);
        EXPECT_EQ(infos[i]["NAME"], "PSU");
        for (const auto& [key, value] : fields)
        {
            EXPECT_EQ(infos[i][key], value) << key;
        }
    }
    // The failed save adds no error entry; only its info entry appears.
    EXPECT_THAT(journal.errors(), IsEmpty());
}

// Every write and delete call, delete-all included, returns -1 when the lock cannot be taken.
TEST_F(VersionStoreTest, StoreThatCannotBeLoadedReportsFailure)
{
    // The lock's directory is a file: no lock, no access.
    testbench::writeFile(root.at("/run/lock/firmware"), "in the way");
    FwManager fw("BMC");
    EXPECT_EQ(fw.saveVersion("Active", 0, "a"), -1);
    EXPECT_EQ(fw.saveUpdateState("Active"), -1);
    EXPECT_EQ(fw.saveImageCheckResult(true), -1);
    EXPECT_EQ(fw.saveVersionCount("Active", 1), -1);
    EXPECT_EQ(fw.deleteVersionStringFromInfo("Active_0"), -1);
    EXPECT_EQ(fw.deleteVersion("Active", 0), -1);
    EXPECT_EQ(fw.deleteVersion("Active", 65535), -1);
}

TEST_F(VersionStoreTest, FailedWriteBackIsReported)
{
    if (::geteuid() != 0)
    {
        GTEST_SKIP() << "needs root to run a writer without write access";
    }
    // A store that can be read and locked but not replaced: its directory
    // is not writable for the (unprivileged) writer.
    FwManager fw("BMC");
    ASSERT_EQ(fw.saveVersion("Active", 0, "1.0"), 0);
    const std::string before = testbench::readFile(storePath());
    // With root's directory at 0755, uid 65534 can read the store but cannot make a file beside it
    // to replace it.
    fs::permissions(root.path(), fs::perms(0755));
    // The writer reaches the private bus too.
    const std::string socket =
        bus.address().substr(bus.address().find('=') + 1);
    fs::permissions(fs::path(socket).parent_path(), fs::perms(0755));
    // The writer can take the lock: the lock file is its own while it runs
    // (root made it open to root's group only).
    const std::string lock = root.at("/run/lock/firmware/version.lock");
    // uid 65534 must own the lock file to open it. Ownership goes back to root before the parent
    // saves again.
    ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        int code = 10;
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
        {
            FwManager writer("BMC");
            // The exit code is a bit set: 1 means the read failed, 2 means the save did not fail,
            // 4 means delete-all did not fail. 10 means dropping privileges failed. Only 0 passes.
            code = (writer.getVersion("Active", 0) == "1.0" ? 0 : 1) |
                   (writer.saveVersion("Active", 1, "2.0") == -1 ? 0 : 2) |
                   (writer.deleteVersion("Active", 65535) == -1 ? 0 : 4);
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A failed write back leaves the store's bytes as they were.
    EXPECT_EQ(testbench::readFile(storePath()), before);
    ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);
    // The failed writer gave the lock up.
    EXPECT_EQ(fw.saveVersion("Active", 1, "2.0"), 0);
}

} // namespace
