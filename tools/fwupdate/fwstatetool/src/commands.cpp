#include "commands.hpp"

#include "decimal.hpp"
#include "usage.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fwstate/fw_manager.hpp>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <tarnel/log_text.h>

namespace fwstatetool
{
namespace
{

using phosphor::software::updater::FwManager;

// "BMC" and "Host" are published by the BMC updater, every other name by
// the firmware updater.
bool onBmcUpdater(const char* name)
{
    return std::strcmp(name, "BMC") == 0 || std::strcmp(name, "Host") == 0;
}

// A number argument; a bad one is reported and stops the handler.
std::optional<int> number(const char* what, const char* text)
{
    auto value = parseDecimal(text);
    if (!value)
    {
        std::fprintf(stderr, "fwstatetool: %s is not a decimal number\n", what);
    }
    return value;
}

int setVersion(int count, char** args)
{
    if (count < 5)
    {
        return -1;
    }
    auto total = number("count", args[2]);
    auto seq = number("sequence", args[3]);
    if (!total || !seq)
    {
        return -1;
    }
    FwManager fw(args[0]);
    const int countSaved = fw.saveVersionCount(args[1], *total);
    const int versionSaved = fw.saveVersion(args[1], *seq, args[4]);
    return countSaved == 0 && versionSaved == 0 ? 0 : -1;
}

int setUpdateState(int count, char** args)
{
    if (count < 2)
    {
        return -1;
    }
    FwManager fw(args[0]);
    return fw.saveUpdateState(args[1]);
}

// The image `set save` moves is one regular file (a link to one is
// followed). A directory, a FIFO or a device in its place is refused here
// with a message; a missing one is the library's to report.
bool isSavableImage(const std::string& image)
{
    struct stat st
    {};
    if (::stat(image.c_str(), &st) != 0 || S_ISREG(st.st_mode))
    {
        return true;
    }
    tarnel_print_text(stderr,
                      "fwstatetool: %s is not a regular file, nothing saved\n",
                      image.c_str());
    return false;
}

// The second argument of backupImage is the version text written beside
// the image in the verifying stage.
int setSave(int count, char** args)
{
    if (count < 2)
    {
        return -1;
    }
    if (!isSavableImage(std::string(args[1]) + "/firmware.tar"))
    {
        return -1;
    }
    FwManager fw(args[0]);
    return fw.backupImage(args[1], "123");
}

int setProgress(int count, char** args)
{
    if (count < 3)
    {
        return -1;
    }
    auto progress = number("progress", args[2]);
    if (!progress)
    {
        return -1;
    }
    const std::string text = count == 4 ? args[3] : "";
    const auto low = static_cast<uint8_t>(*progress & 0xff);
    FwManager fw(args[0]);
    return onBmcUpdater(args[0])
               ? fw.setBmcUpdateProgress(args[1], low, text)
               : fw.setFirmwareUpdateProgress(args[1], low, text);
}

// One text published on the updater of the firmware.
using TextSetter = int (FwManager::*)(const std::string&, const std::string&);

int publishText(int count, char** args, TextSetter onBmc, TextSetter onFw)
{
    if (count < 3)
    {
        return -1;
    }
    FwManager fw(args[0]);
    return (fw.*(onBmcUpdater(args[0]) ? onBmc : onFw))(args[1], args[2]);
}

int setDbusVersion(int count, char** args)
{
    return publishText(count, args, &FwManager::setBmcVersion,
                       &FwManager::setFirmwareVersion);
}

int setDbusReleaseDate(int count, char** args)
{
    return publishText(count, args, &FwManager::setBmcReleaseDate,
                       &FwManager::setFirmwareReleaseDate);
}

int setDbusName(int count, char** args)
{
    return publishText(count, args, &FwManager::setBmcName,
                       &FwManager::setFirmwareName);
}

int getOption(int count, char** args)
{
    if (count < 1)
    {
        return -1;
    }
    FwManager fw(args[0]);
    tarnel_print_text(stdout, "%s", fw.readOption().c_str());
    return 0;
}

// The steps of a command on one stored version (arguments: firmware, name,
// sequence): the result of `action(fw, name, sequence)` once the arguments
// are good.
template <typename Action>
int onStoredVersion(int count, char** args, Action action)
{
    if (count < 3)
    {
        return -1;
    }
    auto seq = number("sequence", args[2]);
    if (!seq)
    {
        return -1;
    }
    FwManager fw(args[0]);
    return action(fw, args[1], *seq);
}

int getVersion(int count, char** args)
{
    return onStoredVersion(
        count, args, [](FwManager& fw, const char* name, int seq) {
            tarnel_print_text(stdout, "%s", fw.getVersion(name, seq).c_str());
            return 0;
        });
}

int getDbusVersion(int count, char** args)
{
    if (count < 2)
    {
        return -1;
    }
    FwManager fw(args[0]);
    std::string version;
    const int result = onBmcUpdater(args[0])
                           ? fw.getBmcVersion(args[1], version)
                           : fw.getFirmwareVersion(args[1], version);
    if (result == 0)
    {
        tarnel_print_text(stdout, "%s", version.c_str());
    }
    return 0;
}

int delVersion(int count, char** args)
{
    return onStoredVersion(count, args,
                           [](FwManager& fw, const char* name, int seq) {
                               return fw.deleteVersion(name, seq);
                           });
}

} // namespace

CommandTable commandTable()
{
    return {
        {"set",
         {{"version", setVersion},
          {"update_state", setUpdateState},
          {"save", setSave},
          {"progress", setProgress},
          {"dbus_progress", setProgress},
          {"dbus_version", setDbusVersion},
          {"dbus_release_date", setDbusReleaseDate},
          {"dbus_name", setDbusName}}},
        {"get",
         {{"option", getOption},
          {"version", getVersion},
          {"dbus_version", getDbusVersion}}},
        {"del", {{"version", delVersion}}},
    };
}

int run(int argc, char** argv)
{
    const CommandTable table = commandTable();
    if (argc < 3)
    {
        printUsage();
        return -1;
    }
    auto command = table.find(argv[1]);
    if (command == table.end())
    {
        printUsage();
        return 0;
    }
    auto sub = command->second.find(argv[2]);
    if (sub == command->second.end())
    {
        printUsage();
        return -1;
    }
    return sub->second(argc - 3, argv + 3);
}

} // namespace fwstatetool
