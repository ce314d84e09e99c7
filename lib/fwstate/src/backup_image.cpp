// Two-stage backup of the last update image below the firmware's backup
// location: "verifying" holds a freshly flashed image, "verified" the last
// one seen running.
//
// A new stage is built in a temporary directory beside the stages
// (lib/common's tarnel/temp_file.hpp: locked while in use, so the next
// backup removes the ones a killed writer left) and renamed into place only
// once it is complete; the update's source image is removed only after
// that, so a failure leaves both the source and the previous stages as they
// were.
#include "fwstate/fw_manager.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <tarnel/file_replacement.hpp>
#include <tarnel/logging.hpp>
#include <tarnel/read_file.hpp>
#include <tarnel/temp_file.hpp>

namespace phosphor::software::updater
{

namespace fs = std::filesystem;

namespace
{

constexpr const char* imageFile = "firmware.tar";
constexpr const char* versionFile = "version";

// The firmware name becomes one directory below the backup location.
bool isSinglePathComponent(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

// The first word of a stage's version file, read whole whatever its size;
// empty when the file is missing or holds none. Nullopt (logged) when
// something else than a regular file is there (it is never read), or it
// cannot be read.
std::optional<std::string> readVersionWord(const fs::path& stage)
{
    const std::string path = (stage / versionFile).string();
    const auto file = tarnel::readRegularFile(path);
    if (file.status == tarnel::FileText::Status::cannotOpen)
    {
        return std::string();
    }
    if (!file.ok())
    {
        lg2::error("Unable to read backup firmware version {PATH}: {REASON}",
                   "PATH", path, "REASON", file.reason);
        return std::nullopt;
    }
    std::istringstream in(file.text);
    std::string word;
    in >> word;
    return word;
}

// A fresh, empty directory beside `stage`, locked as a writer's for as
// long as the lock lives.
struct TempStage
{
    fs::path path;
    tarnel::UniqueFd lock;
};

TempStage makeTempBeside(const fs::path& stage, std::error_code& ec)
{
    std::string path;
    tarnel::UniqueFd lock = tarnel::createTempDirBeside(stage.string(), path);
    if (!lock)
    {
        ec.assign(errno, std::generic_category());
        return {};
    }
    return {path, std::move(lock)};
}

// Puts `fresh` in the place of `stage`, removing the old content; on failure
// the old stage stays.
bool replaceStage(const fs::path& fresh, const fs::path& stage,
                  std::error_code& ec)
{
    fs::path old;
    // The old stage is locked before it moves to a temporary name, so that
    // no other writer takes it for one left behind.
    tarnel::UniqueFd oldLock;
    TempStage aside;
    if (fs::exists(stage))
    {
        oldLock = tarnel::holdAsWriter(stage.string());
        aside = makeTempBeside(stage, ec);
        if (ec)
        {
            return false;
        }
        old = aside.path;
        fs::rename(stage, old, ec);
        if (ec)
        {
            std::error_code ignored;
            fs::remove(old, ignored);
            return false;
        }
    }
    fs::rename(fresh, stage, ec);
    if (ec)
    {
        if (!old.empty())
        {
            std::error_code ignored;
            fs::rename(old, stage, ignored);
        }
        return false;
    }
    if (!old.empty())
    {
        std::error_code ignored;
        fs::remove_all(old, ignored);
    }
    return true;
}

// A complete stage (the image and its version file) in a fresh directory
// beside `stage`; an empty path, with `ec` set, when it cannot be built.
TempStage buildStageBeside(const fs::path& stage, const fs::path& image,
                           const std::string& version, std::error_code& ec)
{
    fs::create_directories(stage.parent_path(), ec);
    if (ec)
    {
        return {};
    }
    TempStage fresh = makeTempBeside(stage, ec);
    if (ec)
    {
        return {};
    }
    if (fs::copy_file(image, fresh.path / imageFile, ec))
    {
        // 0644 whatever the umask: a version file others could write would
        // have an image promoted that never ran.
        const auto outcome = tarnel::replaceFileContent(
            fresh.path / versionFile, version, {.newFileMode = 0644});
        if (outcome)
        {
            return fresh;
        }
        ec.assign(outcome.error, std::generic_category());
    }
    std::error_code ignored;
    fs::remove_all(fresh.path, ignored);
    return {};
}

} // namespace

// The firmware's directory below the backup location; empty when there is
// no usable location or the name cannot be a directory name.
std::string FwManager::backupDirectory()
{
    const std::string location = getBackupImagePath();
    if (location.empty())
    {
        return {};
    }
    if (!isSinglePathComponent(name))
    {
        lg2::error("{NAME}: Firmware name is not usable as a backup directory",
                   "NAME", name);
        return {};
    }
    return location.back() == '/' ? location + name : location + "/" + name;
}

int FwManager::backupImage(const std::string& source,
                           const std::string& version)
{
    if (!fs::exists(source))
    {
        lg2::error("{NAME}: Backup firmware src path not exists {PATH}", "NAME",
                   name, "PATH", source);
        return 0;
    }
    const std::string directory = backupDirectory();
    if (directory.empty())
    {
        lg2::error("{NAME}: Backup firmware dest path not exists {PATH}",
                   "NAME", name, "PATH", getBackupImagePath());
        return 0;
    }
    // Without an image the stages stay as they are: an empty verifying
    // stage must never replace a waiting image.
    const fs::path image = fs::path(source) / imageFile;
    if (!fs::is_regular_file(image))
    {
        lg2::error("{NAME}: Backup firmware image not found {PATH}", "NAME",
                   name, "PATH", image.string());
        return 0;
    }

    const fs::path verifying = fs::path(directory) / "verifying";
    std::error_code ec;
    const TempStage fresh = buildStageBeside(verifying, image, version, ec);
    if (fresh.path.empty() || !replaceStage(fresh.path, verifying, ec))
    {
        lg2::error("{NAME}: Backup firmware to {PATH} failed: {ERROR}", "NAME",
                   name, "PATH", verifying.string(), "ERROR", ec.message());
        if (!fresh.path.empty())
        {
            std::error_code ignored;
            fs::remove_all(fresh.path, ignored);
        }
        return -1;
    }

    // The image is moved, not duplicated.
    fs::remove(image, ec);
    if (ec)
    {
        lg2::error("{NAME}: Remove backed up image {PATH} failed: {ERROR}",
                   "NAME", name, "PATH", image.string(), "ERROR", ec.message());
    }
    return 0;
}

void FwManager::verifyBackupImage(const std::string& running)
{
    const std::string directory = backupDirectory();
    if (directory.empty())
    {
        return;
    }
    const fs::path verifying = fs::path(directory) / "verifying";
    const fs::path verified = fs::path(directory) / "verified";
    if (!fs::exists(verifying))
    {
        return;
    }
    const auto word = readVersionWord(verifying);
    if (!word)
    {
        return;
    }
    lg2::info("{NAME}: Verify backup firmware: {RUNNING} vs {VERIFYING}",
              "NAME", name, "RUNNING", running, "VERIFYING", *word);
    if (*word != running)
    {
        return;
    }
    std::error_code ec;
    if (!replaceStage(verifying, verified, ec))
    {
        lg2::error("{NAME}: Promote backup firmware failed: {ERROR}", "NAME",
                   name, "ERROR", ec.message());
    }
}

std::string FwManager::getVerifiedBackupImagePath()
{
    const std::string directory = backupDirectory();
    return directory.empty() ? std::string() : directory + "/verified";
}

void FwManager::getBackupImageVersion(std::string& verifying,
                                      std::string& verified)
{
    const std::string directory = backupDirectory();
    if (directory.empty())
    {
        return;
    }
    const std::pair<const char*, std::string*> stages[] = {
        {"verifying", &verifying}, {"verified", &verified}};
    for (const auto& [stage, out] : stages)
    {
        const fs::path path = fs::path(directory) / stage;
        if (fs::exists(path))
        {
            if (auto word = readVersionWord(path); word && !word->empty())
            {
                *out = *word;
            }
        }
    }
}

} // namespace phosphor::software::updater
