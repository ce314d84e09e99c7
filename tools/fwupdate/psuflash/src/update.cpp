/*
 * Drives a psuflash run. run reads the arguments into the shared State and checks that the PSU
 * manager reports 2 to 4 PSUs and, for programming, that at least two of them supply power.
 * FwManager's option then picks runAll or runOne. For each PSU the address lookup comes first,
 * because devicePath and the I2C code read the tables it fills. Then either the version is read,
 * or supply, vendor, model and the other PSUs' supply are checked before flash and recordUpdate.
 */
#include "update.hpp"

#include "flash_routines.hpp"
#include "pause.hpp"
#include "psu_manager.hpp"
#include "state.hpp"
#include "system_bus.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"
#include "tarnel/sd_unread.hpp"
#include "tarnel/sdbus_property.hpp"
#include "usage.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fwstate/fw_manager.hpp>
#include <string>

namespace psuflash
{

namespace
{

using phosphor::software::updater::FwManager;
using namespace std::chrono_literals;

constexpr const char* kNotEnoughPsus =
    "Only one power,and supplying, can't upgrade \n";
constexpr const char* kNotEnoughSupplying =
    "Only one power supply or not psu supply, can't upgrade \n";

// Reads the arguments; false when the usage text was printed instead.
bool scanArguments(int argc, char** argv)
{
    State& s = state();
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // The action is reset on every argument, so the last one decides: '--action-program a.hex
        // --x' ends as actionVersion, and '--action-erase' gives an action that both runners
        // report as invalid.
        s.action = actionVersion;
        bool takesImage = false;
        if (argument == "--action-verify")
        {
            s.action = actionVerify;
            takesImage = true;
        }
        else if (argument == "--action-erase")
        {
            s.action = actionErase;
        }
        else if (argument == "--action-program")
        {
            s.action = actionProgram;
            takesImage = true;
        }
        if (takesImage)
        {
            // An action without its image path prints the usage, and run then returns 0.
            if (i + 1 >= argc)
            {
                print_usage();
                return false;
            }
            s.imagePath = argv[++i];
        }
    }
    return true;
}

// The PSU count, or -1 when there are too few or too many to act on.
int checkedPsuCount()
{
    std::uint32_t count = 0;
    if (get_psu_property_u32(&count, "/xyz/openbmc/psu", "count") < 0)
    {
        std::printf("get psu count failed\n");
        std::printf("%s", kNotEnoughPsus);
        return -1;
    }
    // Fewer than two PSUs are refused even for a version read.
    if (count < 2)
    {
        std::printf("%s", kNotEnoughPsus);
        return -1;
    }
    if (count > static_cast<std::uint32_t>(kMaxPsus))
    {
        std::printf("psu count %u is above %d, can't upgrade \n", count,
                    kMaxPsus);
        return -1;
    }
    return static_cast<int>(count);
}

int supplyingPsus(int count)
{
    int supplying = 0;
    for (int index = 0; index < count; ++index)
    {
        if (get_psu_supply(index) == 1)
        {
            ++supplying;
        }
    }
    return supplying;
}

std::string devicePath(int index)
{
    char path[128];
    // Bus numbers come from get_psu_address; bus 3 gives /dev/i2c-3, which is then passed to
    // rootPath.
    std::snprintf(path, sizeof(path), "/dev/i2c-%d", state().busTable[index]);
    return tarnel::rootPath(path);
}

void publishVersion(int index, const char* version)
{
    char path[128];
    // Index 1 gives /xyz/openbmc_project/software/PSU1.
    std::snprintf(path, sizeof(path), "%s%d",
                  "/xyz/openbmc_project/software/PSU", index);
    const int r = tarnel::sd::setProperty(
        systemBus(), "xyz.openbmc_project.Firmware.Updater", path,
        "xyz.openbmc_project.Software.Version", "Version", version);
    tarnel::sd::dropUnread(systemBus());
    std::printf(r < 0 ? "set psu version failed\n"
                      : "set psu version finish\n");
}

// After a successful programming: the update state, the "Active" count and
// the PSU's version read back. The result of that read.
int recordUpdate(FwManager& fw, int index, int count, bool publish)
{
    std::printf("Update Success! \n");
    // The PSU gets 40 s, scaled by psu_pause, before its version is read back.
    psu_pause(40s);
    fw.saveUpdateState("Active");
    fw.saveVersionCount("Active", count);
    State& s = state();
    // The version is cleared before the read, so a failed read leaves it empty rather than holding
    // an earlier PSU's version.
    std::memset(s.version, 0, sizeof(s.version));
    const int r = get_version(devicePath(index).c_str(), index, s.version);
    if (r != 0)
    {
        // An empty text would replace the version recorded before.
        std::printf("read back psu version failed, version not recorded\n");
        return r;
    }
    fw.saveVersion("Active", index, s.version);
    if (publish)
    {
        publishVersion(index, s.version);
    }
    return r;
}

// The PSU's vendor row, or nullptr after the message.
const PsuVendor* knownVendorAndModel(int index)
{
    const PsuVendor* vendor = nullptr;
    // Vendor comes first, then model, because the model check sets psuFlag, which flash reads
    // next.
    if (check_psu_vendor(index, &vendor) < 0)
    {
        std::printf("psu is not found\n");
        return nullptr;
    }
    if (check_psu_model(index) < 0)
    {
        std::printf("get psu model failed\n");
        return nullptr;
    }
    return vendor;
}

int flash(const PsuVendor& vendor, int index)
{
    const std::string device = devicePath(index);
    const char* image = state().imagePath;
    // A whitelisted model uses the D-series routine whatever its vendor row; other models use the
    // row's routine.
    return state().psuFlag == 1
               ? flash_write_d_series_psu(device.c_str(), index, image)
               : vendor.flash(device.c_str(), index, image);
}

int runAll(FwManager& fw, int count)
{
    State& s = state();
    std::printf("upgrade psu start, count is %d\n", count);
    int status = 0;
    bool failed = false;
    for (int index = 0; index < count; ++index)
    {
        // An address failure ends the whole run at once, and later PSUs are not visited.
        if (get_psu_address(index) < 0)
        {
            return -1;
        }
        if (s.action == actionVersion)
        {
            status = get_version(devicePath(index).c_str(), index, s.version);
            if (status == 0)
            {
                tarnel_print_text(stdout, "PSU version: %s\n", s.version);
            }
            else
            {
                std::printf("I2C Update PSU  Failed \n");
                failed = true;
            }
            continue;
        }
        // Verify and erase only print a message; they do not mark the run as failed.
        if (s.action != actionProgram)
        {
            std::printf("Invalid i2c Function Call ");
            continue;
        }
        // A PSU left out is not updated: the run ends non-zero.
        if (get_psu_supply(index) != 1)
        {
            std::printf("this psu is not supply\n");
            failed = true;
            continue;
        }
        const PsuVendor* vendor = knownVendorAndModel(index);
        if (vendor == nullptr)
        {
            failed = true;
            continue;
        }
        // The PSU programmed just before may still be restarting: this one
        // must not be the only one supplying power.
        if (count_other_supplying(index, count) < 1)
        {
            std::printf("%s", kNotEnoughSupplying);
            // Unlike a per-PSU failure, this stops the run, so later PSUs are not programmed
            // either.
            return -1;
        }
        status = flash(*vendor, index);
        if (status != 0)
        {
            std::printf("I2C Update PSU Failed \n");
            failed = true;
            continue;
        }
        // Its result is ignored here, so a failed read-back does not make the run fail.
        recordUpdate(fw, index, count, false);
    }
    // status is 0 whenever no PSU failed, because every failure sets failed.
    return failed ? -1 : status;
}

int runOne(FwManager& fw, int count)
{
    State& s = state();
    std::printf("only one psu upgrade start\n");
    // An option that names none of these keeps selectedPsu, which starts at 0.
    static const char* const options[] = {"PSU0", "PSU1", "PSU2", "PSU3"};
    for (int i = 0; i < kMaxPsus; ++i)
    {
        if (fw.readOption() == options[i])
        {
            s.selectedPsu = i;
            break;
        }
    }
    const int index = s.selectedPsu;
    if (get_psu_address(index) < 0)
    {
        return -1;
    }
    if (s.action == actionVersion)
    {
        if (get_version(devicePath(index).c_str(), index, s.version) != 0)
        {
            std::printf("I2C Update PSU  Failed \n");
            return -1;
        }
        tarnel_print_text(stdout, "PSU version: %s\n", s.version);
        return 0;
    }
    if (s.action != actionProgram)
    {
        std::printf("Invalid i2c Function Call\n");
        // Verify and erase end here with 0.
        return 0;
    }
    if (get_psu_supply(index) != 1)
    {
        std::printf("psu is not supply\n");
        return -1;
    }
    const PsuVendor* vendor = knownVendorAndModel(index);
    if (vendor == nullptr)
    {
        return -1;
    }
    if (count_other_supplying(index, count) < 1)
    {
        std::printf("%s", kNotEnoughSupplying);
        return -1;
    }
    std::printf("get psu model finish, psu_flag is %d\n", s.psuFlag);
    if (flash(*vendor, index) != 0)
    {
        std::printf("I2C Update PSU  Failed \n");
        return -1;
    }
    // Unlike runAll, the read-back result becomes the run's result, and the version is published.
    return recordUpdate(fw, index, count, true);
}

} // namespace

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        print_usage();
        return 0;
    }
    tarnel_print_text(stdout, "argv[0]=%s, argv[1]=%s, argv[2]=%s\n", argv[0],
                      argv[1], argc > 2 ? argv[2] : "(null)");
    if (!scanArguments(argc, argv))
    {
        return 0;
    }
    const int count = checkedPsuCount();
    if (count < 0)
    {
        return -1;
    }
    // Counts every PSU, including the one to be programmed; the later per-PSU check counts only
    // the others.
    if (state().action == actionProgram && supplyingPsus(count) < 2)
    {
        std::printf("%s", kNotEnoughSupplying);
        return -1;
    }
    std::printf("get psu number is %d\n", count);

    FwManager fw("PSU");
    // Any other option, including one that names none of PSU0 to PSU3, goes to runOne.
    if (fw.readOption() == "All")
    {
        return runAll(fw, count);
    }
    return runOne(fw, count);
}

} // namespace psuflash
