// The two-stage backup of the last update image.
#include "fwstate/fw_manager.hpp"
#include "not_a_file_cases.hpp"
#include "testbench/journal_capture.hpp"

#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <testbench/testbench.hpp>
#include <unistd.h>

namespace
{

using namespace phosphor::software::updater;
namespace fs = std::filesystem;
using testbench::readFile;
using testbench::writeFile;
using ::testing::IsEmpty;

// Each test gets a temporary area that holds the backup location and a source directory for
// firmware.tar.
class BackupImageTest : public testbench::BusTest
{
protected:
    testbench::TempDir area;
    std::string location = area.path() + "/backup";
    std::string source = area.path() + "/src";

    void configure(const std::string& name, const std::string& path)
    {
        // The raw strings insert name and path into the JSON unescaped, so a name or path
        // containing a quote would break the config.
        writeFile(root.at("/etc/default/firmware/config.json"),
                  R"({")" + name + R"(": {"updateable": "yes",
                      "image_backup_path": ")" +
                      path + R"("}})");
    }
    void stageSource(const std::string& image)
    {
        writeFile(source + "/firmware.tar", image);
    }
    std::string stage(const std::string& which)
    {
        // Stages sit under location/BMC/<which>, so this helper fits only tests that use the
        // firmware named BMC.
        return location + "/BMC/" + which;
    }
    // Entries of the firmware's backup directory (no temporaries left).
    std::vector<std::string> backupEntries()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(location + "/BMC"))
        {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(BackupImageTest, BackupMovesTheImageIntoVerifying)
{
    // With or without a trailing slash, the backup must land at the same stage paths, which is why
    // the location is removed after each pass.
    for (const auto& path : {location, location + "/"})
    {
        SCOPED_TRACE(path);
        configure("BMC", path);
        stageSource("image-1");
        FwManager fw("BMC");
        fw.backupImage(source, "1.0 build");
        EXPECT_EQ(readFile(stage("verifying") + "/firmware.tar"), "image-1");
        EXPECT_EQ(readFile(stage("verifying") + "/version"), "1.0 build");
        // The image is moved, not copied: the source file is gone afterwards.
        EXPECT_FALSE(fs::exists(source + "/firmware.tar"));
        // The verified path is reported even though no verified stage exists yet.
        EXPECT_EQ(fw.getVerifiedBackupImagePath(), stage("verified"));
        fs::remove_all(location);
    }
}

TEST_F(BackupImageTest, TheVersionFileIsWrittenTheOneWay)
{
    // Whatever the umask: a version file others could write would let them
    // have an image promoted that never ran.
    configure("BMC", location);
    // Each pass backs up into the same verifying stage under a different umask, and every time the
    // version file must come out as 0644.
    for (const mode_t mask : {0, 022, 077})
    {
        SCOPED_TRACE(::testing::Message() << "umask 0" << std::oct << mask);
        stageSource("image-1");
        {
            const testbench::ScopedUmask scoped(mask);
            FwManager fw("BMC");
            fw.backupImage(source, "1.0");
        }
        struct stat st
        {};
        ASSERT_EQ(::stat((stage("verifying") + "/version").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(stage("verifying")))
    {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // After three backups, the verifying stage holds only the image and the version file, with no
    // temporaries left.
    EXPECT_EQ(names, (std::vector<std::string>{"firmware.tar", "version"}));
}

TEST_F(BackupImageTest, StagesMoveThroughVerifyingToVerified)
{
    configure("BMC", location);
    FwManager fw("BMC");
    stageSource("image-1");
    fw.backupImage(source, "1.0");
    stageSource("image-2");
    fw.backupImage(source, "2.0 extra");
    EXPECT_EQ(readFile(stage("verifying") + "/firmware.tar"), "image-2");
    EXPECT_FALSE(fs::exists(source + "/firmware.tar"));

    // Another running version changes nothing.
    fw.verifyBackupImage("1.0");
    EXPECT_TRUE(fs::exists(stage("verifying")));
    EXPECT_FALSE(fs::exists(stage("verified")));

    // The first word of the version file is compared.
    fw.verifyBackupImage("2.0");
    EXPECT_FALSE(fs::exists(stage("verifying")));
    EXPECT_EQ(readFile(stage("verified") + "/firmware.tar"), "image-2");

    // getBackupImageVersion leaves an argument untouched when its stage is gone; here, verifying
    // was promoted away.
    std::string verifying = "as set", verified;
    fw.getBackupImageVersion(verifying, verified);
    EXPECT_EQ(verifying, "as set");
    EXPECT_EQ(verified, "2.0");

    stageSource("image-3");
    fw.backupImage(source, "3.0");
    fw.verifyBackupImage("3.0");
    EXPECT_EQ(readFile(stage("verified") + "/firmware.tar"), "image-3");
    // Promoting a new image replaces the old verified stage, and the moved verifying stage leaves
    // nothing behind.
    EXPECT_EQ(backupEntries(), std::vector<std::string>{"verified"});
}

TEST_F(BackupImageTest, BackupRemovesStagesLeftByKilledWriters)
{
    configure("BMC", location);
    FwManager fw("BMC");
    stageSource("image-1");
    fw.backupImage(source, "1.0");
    // A writer killed while building a stage left a whole image copy;
    // another one, still at work, holds its directory locked.
    writeFile(stage("verifying.tmp.4242.0") + "/firmware.tar", "half");
    writeFile(stage("verifying.tmp.4243.0") + "/firmware.tar", "building");
    // An exclusive flock on the directory marks its writer as still at work: backupImage must
    // remove the unlocked leftover and keep the locked one.
    const int live = ::open(stage("verifying.tmp.4243.0").c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    stageSource("image-2");
    fw.backupImage(source, "2.0");
    ::close(live);
    EXPECT_EQ(readFile(stage("verifying") + "/firmware.tar"), "image-2");
    EXPECT_EQ(backupEntries(),
              (std::vector<std::string>{"verifying", "verifying.tmp.4243.0"}));
}

TEST_F(BackupImageTest, SourceWithoutImageKeepsTheStages)
{
    configure("BMC", location);
    FwManager fw("BMC");
    stageSource("good");
    fw.backupImage(source, "1.0");
    fw.verifyBackupImage("1.0");
    stageSource("waiting");
    fw.backupImage(source, "2.0");

    // An empty source directory: neither stage is touched.
    fw.backupImage(source, "3.0");
    EXPECT_EQ(readFile(stage("verified") + "/firmware.tar"), "good");
    EXPECT_EQ(readFile(stage("verifying") + "/firmware.tar"), "waiting");
    EXPECT_EQ(readFile(stage("verifying") + "/version"), "2.0");

    // A missing source directory either.
    fw.backupImage(area.path() + "/nowhere", "4.0");
    EXPECT_EQ(readFile(stage("verifying") + "/version"), "2.0");
    EXPECT_EQ(backupEntries(),
              (std::vector<std::string>{"verified", "verifying"}));
}

TEST_F(BackupImageTest, FailedCopyKeepsTheSource)
{
    // The backup location is a file: no stage can be built below it.
    writeFile(location, "not a directory");
    configure("BMC", location);
    stageSource("image");
    FwManager fw("BMC");
    // The call fails with -1, the source keeps its image, and the file at the location is not
    // overwritten.
    EXPECT_EQ(fw.backupImage(source, "1.0"), -1);
    EXPECT_EQ(readFile(source + "/firmware.tar"), "image");
    EXPECT_EQ(readFile(location), "not a directory");

    // The firmware's directory is a file.
    fs::remove(location);
    writeFile(location + "/BMC", "file");
    EXPECT_EQ(fw.backupImage(source, "1.0"), -1);
    EXPECT_EQ(readFile(source + "/firmware.tar"), "image");

    // Once the stage can be built, the image moves and the result is 0.
    fs::remove(location + "/BMC");
    // The same manager succeeds once the obstacle is removed, so an earlier failure leaves no
    // state that blocks a later backup.
    EXPECT_EQ(fw.backupImage(source, "1.0"), 0);
    EXPECT_EQ(readFile(location + "/BMC/verifying/firmware.tar"), "image");
    EXPECT_FALSE(fs::exists(source + "/firmware.tar"));
}

TEST_F(BackupImageTest, NoBackupLocation)
{
    // The BMC entry has no image_backup_path, so there is no backup location.
    writeFile(root.at("/etc/default/firmware/config.json"),
              R"({"BMC": {"updateable": "yes"}})");
    stageSource("image");
    FwManager fw("BMC");
    // Nothing to back up is no failure.
    EXPECT_EQ(fw.backupImage(source, "1.0"), 0);
    EXPECT_EQ(readFile(source + "/firmware.tar"), "image");
    EXPECT_EQ(fw.getVerifiedBackupImagePath(), "");
    // Without a location, both version arguments keep the values they came in with.
    std::string a = "a", b = "b";
    fw.getBackupImageVersion(a, b);
    EXPECT_EQ(a, "a");
    EXPECT_EQ(b, "b");
}

TEST_F(BackupImageTest, NamesThatAreNoSinglePathComponentAreRefused)
{
    // None of these names, the empty one included, may create the backup location or move the
    // image.
    for (const std::string name : {"", ".", "..", "a/b"})
    {
        SCOPED_TRACE(name);
        configure(name, location);
        stageSource("image");
        FwManager fw(name);
        fw.backupImage(source, "1.0");
        EXPECT_EQ(readFile(source + "/firmware.tar"), "image");
        EXPECT_EQ(fw.getVerifiedBackupImagePath(), "");
        EXPECT_FALSE(fs::exists(location));
    }
}

// A version file is read whole, whatever its size: its first word is the
// version, what follows it only more text.
TEST_F(BackupImageTest, ALargeVersionFileIsReadForItsFirstWord)
{
    configure("BMC", location);
    FwManager fw("BMC");
    stageSource("image");
    fw.backupImage(source, "2.0");
    // Leading whitespace is skipped: the file begins "\n 2.0 " and still yields "2.0", which
    // verifies against the running "2.0".
    writeFile(stage("verifying") + "/version",
              "\n 2.0 " + std::string(1 << 20, 'x') + "\n");

    std::string verifying = "kept";
    std::string verified = "kept";
    fw.getBackupImageVersion(verifying, verified);
    EXPECT_EQ(verifying, "2.0");
    // No verified stage exists yet, so verified keeps its value.
    EXPECT_EQ(verified, "kept");

    fw.verifyBackupImage("2.0");
    EXPECT_FALSE(fs::exists(stage("verifying")));
    EXPECT_EQ(readFile(stage("verified") + "/firmware.tar"), "image");
}

TEST_F(BackupImageTest, AVersionFileThatIsNoRegularFileIsNotRead)
{
    configure("BMC", location);
    FwManager fw("BMC");
    stageSource("image");
    fw.backupImage(source, "1.0");
    const std::string version = stage("verifying") + "/version";
    // Each case gives a kind of non-regular file together with the reason text expected in the
    // logged error.
    for (const auto& c : fwstate_test::notAFileCases)
    {
        SCOPED_TRACE(c.reason);
        // remove_all is needed because an earlier case can leave a directory at the version path.
        fs::remove_all(version);
        testbench::makeNotAFile(version, c.kind);
        testbench::JournalCapture journal{testbench::Scope::thisProcess};
        // Not even an empty running version matches what was not read.
        fw.verifyBackupImage("");
        fw.verifyBackupImage("1.0");
        EXPECT_FALSE(fs::exists(stage("verified")));
        std::string verifying = "kept";
        std::string verified = "kept";
        fw.getBackupImageVersion(verifying, verified);
        EXPECT_EQ(verifying, "kept");
        auto errors = journal.errors();
        // There are three calls here, two verifies and one version query, and three errors; only
        // the first message is checked in full.
        ASSERT_EQ(errors.size(), 3u);
        EXPECT_EQ(errors[0]["MESSAGE"],
                  "Unable to read backup firmware version " + version + ": " +
                      c.reason);
        // A version that was never read produces no info-level comparison entry.
        EXPECT_THAT(journal.infos(), IsEmpty());
    }
}

TEST_F(BackupImageTest, EntriesNameTheFirmwareAndThePaths)
{
    // The capture starts before the manager is built, so every entry this test causes is counted.
    testbench::JournalCapture journal{testbench::Scope::thisProcess};
    FwManager fw("BMC");
    // No backup location: that is reported before the missing image.
    fs::create_directories(source);
    // The source exists but holds no image, and no location is configured yet.
    fw.backupImage(source, "1.0");
    const std::string nowhere = area.path() + "/nowhere";
    fw.backupImage(nowhere, "1.0");
    auto errors = journal.errors();
    ASSERT_EQ(errors.size(), 2u);
    // The message ends in a space because the empty PATH is appended after it.
    EXPECT_EQ(errors[0]["MESSAGE"],
              "BMC: Backup firmware dest path not exists ");
    EXPECT_EQ(errors[0]["NAME"], "BMC");
    EXPECT_EQ(errors[0]["PATH"], "");
    EXPECT_EQ(errors[1]["MESSAGE"],
              "BMC: Backup firmware src path not exists " + nowhere);
    EXPECT_EQ(errors[1]["PATH"], nowhere);

    configure("BMC", location);
    stageSource("image");
    fw.backupImage(source, "1.0");
    // Each verify logs one info entry naming the running and verifying versions, whether or not
    // they match.
    fw.verifyBackupImage("0.9");
    fw.verifyBackupImage("1.0");
    auto infos = journal.infos();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0]["MESSAGE"], "BMC: Verify backup firmware: 0.9 vs 1.0");
    EXPECT_EQ(infos[0]["RUNNING"], "0.9");
    EXPECT_EQ(infos[0]["VERIFYING"], "1.0");
    EXPECT_EQ(infos[1]["MESSAGE"], "BMC: Verify backup firmware: 1.0 vs 1.0");
    // The backup and the verifies added no errors to the two counted at the start.
    EXPECT_EQ(journal.errors().size(), 2u);
    EXPECT_TRUE(fs::exists(stage("verified")));
}

} // namespace
