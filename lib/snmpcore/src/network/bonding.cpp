// bond0 of eth0 and eth1: read from the kernel's bonding files, created
// and deleted through the network service. Changing the primary member
// re-creates the bond and puts the old one back when that fails.
#include "network_objects.hpp"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"
#include "tarnel/root_path.h"

#include <cstring>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <vector>

using namespace snmpcore::network;

namespace
{

// sysfs directory of bond0; each file below it holds one attribute that readBondingWord reads.
constexpr const char* bondingDir = "/sys/class/net/bond0/bonding/";
// The presence of this file, together with the attribute file, is what counts as a configured bond
// in readBondingWord.
constexpr const char* bondNetdev = "/etc/systemd/network/00-bmc-bond0.netdev";
constexpr const char* bondCreateInterface =
    "xyz.openbmc_project.Network.Bond.Create";

// Kernel bonding mode names to the network service's enumeration.
const std::map<std::string, std::string> bondModeMap = {
    {"balance-rr", "xyz.openbmc_project.Network.Bond.BondingMode.RoundRobin"},
    {"active-backup",
     "xyz.openbmc_project.Network.Bond.BondingMode.ActiveBackup"},
    {"balance-xor", "xyz.openbmc_project.Network.Bond.BondingMode.XOR"},
    {"broadcast", "xyz.openbmc_project.Network.Bond.BondingMode.Broadcast"},
    {"802.3ad", "xyz.openbmc_project.Network.Bond.BondingMode.Dynamic"},
    {"balance-tlb", "xyz.openbmc_project.Network.Bond.BondingMode.TLB"},
    {"balance-alb", "xyz.openbmc_project.Network.Bond.BondingMode.ALB"},
};

// True for any kind of entry that stat can reach, not only regular files.
bool exists(const std::string& path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0;
}

// The first word of one of bond0's sysfs files; "N/A" without the bond.
void readBondingWord(const char* file, char* out)
{
    if (out == nullptr)
    {
        return;
    }
    std::string path = tarnel::rootPath(std::string(bondingDir) + file);
    // Both files must exist. If either is absent, the output is "N/A" rather than an empty string,
    // so "no bond" stays distinct from an empty attribute.
    if (!exists(path) || !exists(tarnel::rootPath(bondNetdev)))
    {
        copyField(out, "N/A");
        return;
    }
    // A sysfs attribute holds a page at most; anything but a regular file
    // at the path (a FIFO would block a stream's open) reads as empty.
    const tarnel::FileText text = tarnel::readRegularFile(path, 64 << 10);
    std::istringstream in(text.ok() ? text.text : std::string());
    std::string word;
    // Only the first whitespace-separated word is kept; for example, a mode file reading
    // "active-backup 1" gives "active-backup". An empty or unreadable file gives "".
    if (!(in >> word))
    {
        word.clear();
    }
    copyField(out, word);
}

// Bond.Create with active-backup of eth0 and eth1; throws.
void createBond(const std::string& primary)
{
    // The mode is always active-backup with both ports; only the primary varies. at() finds its
    // key, which is listed in bondModeMap.
    tarnel::dbus::call(tarnel::dbus::processBus(), service, root,
                       bondCreateInterface, "Bond",
                       bondModeMap.at("active-backup"),
                       std::vector<std::string>{"eth0", "eth1"}, primary);
}

} // namespace

extern "C"
{
SNMPCORE_API uint32_t getBondSupport(void)
{
    // Stays 0 when the property read fails, so a failure reads as "no bond support".
    uint32_t support = 0;
    dbusStep("getBondSupport: Get BondSupport fail.\n", [&] {
        support = tarnel::dbus::getProperty(tarnel::dbus::processBus(), service,
                                            std::string(root) + "/eth0",
                                            ethernetInterface, "BondSupport")
                          .get<bool>()
                      ? 1
                      : 0;
    });
    return support;
}

SNMPCORE_API void getBondActiveSlave(char* out)
{
    readBondingWord("active_slave", out);
}

SNMPCORE_API void getBondMode(char* out)
{
    readBondingWord("mode", out);
}

SNMPCORE_API void getBondPrimary(char* out)
{
    readBondingWord("primary", out);
}

SNMPCORE_API uint32_t getNetworkBondConfig(NetworkBondConfig* config)
{
    // With no config to fill, the call still reports support.
    if (config == nullptr)
    {
        return getBondSupport();
    }
    // Each of the three attributes is read from sysfs only while the bond is in use; otherwise
    // fixed placeholders are written.
    if (getNetworkBondUse() == 1)
    {
        copyField(config->bondState, "BondEnable");
        getBondActiveSlave(config->activeSlave);
        getBondMode(config->mode);
        getBondPrimary(config->primary);
    }
    else
    {
        copyField(config->bondState, "BondDisable");
        copyField(config->activeSlave, "N/A");
        copyField(config->mode, "N/A");
        copyField(config->primary, "N/A");
    }
    // The member list is fixed text, matching the two ports that createBond always uses.
    copyField(config->slaves, "eth0, eth1");
    config->bondSupport = static_cast<int32_t>(getBondSupport());
    return static_cast<uint32_t>(config->bondSupport);
}

SNMPCORE_API int creatBondResource(std::string primary)
{
    return dbusStep("creatBondResource: creat fail.\n",
                    [&] { createBond(primary); })
               ? 0
               : -2;
}

SNMPCORE_API int delBondResource(void)
{
    return dbusStep("delBondResource: delete fail.\n",
                    [&] { deleteObject(bondPath); })
               ? 0
               : -2;
}

// Compares against the primary in sysfs. Without a bond this reads "N/A", which matches neither
// port, so the bond is re-created.
SNMPCORE_API int modifyBondResource(std::string primary)
{
    char current[NETWORK_TEXT_SIZE] = {};
    getBondPrimary(current);
    std::string old(snmpcore::fieldText(current));
    if (old == primary)
    {
        tarnel_print_text(
            stderr, "modifyBondResource: bond resource already exists.\n");
        return 0;
    }
    // The bond has to be deleted before it can be created with the new primary. If deletion fails,
    // nothing has changed.
    if (!dbusStep("modifyBondResource: delete fail.\n",
                  [&] { deleteObject(bondPath); }))
    {
        return -2;
    }
    if (dbusStep("modifyBondResource: creat fail.\n",
                 [&] { createBond(primary); }))
    {
        return 0;
    }
    // The bond is gone: put it back as it was, so the BMC keeps it.
    std::string restore = old == "eth0" || old == "eth1" ? old : "eth0";
    // An empty message is passed, so the outcome is reported only by one of the two lines below.
    if (dbusStep("", [&] { createBond(restore); }))
    {
        tarnel_print_text(stderr,
                          "modifyBondResource: bond restored with primary "
                          "%s.\n",
                          restore.c_str());
    }
    else
    {
        tarnel_print_text(stderr,
                          "modifyBondResource: restore with primary %s "
                          "fail.\n",
                          restore.c_str());
    }
    // The result is -2 even after a successful restore, because the requested primary was not
    // applied.
    return -2;
}

SNMPCORE_API int setNetworkBondConfig(const char* setting)
{
    static constexpr const char* self = "setNetworkBondConfig";
    if (setting == nullptr)
    {
        tarnel_print_text(stderr, "%s: inputBondSetting is null.\n", self);
        return -1;
    }
    // Read once, before parsing, so both the disable and enable paths use the same state.
    bool bond = getNetworkBondUse() == 1;
    unsigned enable = 0;
    // A one-character setting can only be a disable request; anything longer must hold two
    // numbers, enable and primary port.
    if (std::strlen(setting) == 1)
    {
        const char* rest = setting;
        if (!scanUnsigned(rest, enable))
        {
            tarnel_print_text(
                stderr, "%s: inputBondSetting format is invalid.\n", self);
            return -1;
        }
        if (enable != 0)
        {
            tarnel_print_text(stderr, "%s: bondEnable is not disable.\n", self);
            return -1;
        }
        if (!bond)
        {
            tarnel_print_text(stderr,
                              "%s: old network config does not have bond "
                              "resource.\n",
                              self);
            return -1;
        }
        tarnel_print_text(stderr, "%s: start delete bond.\n", self);
        int ret = delBondResource();
        tarnel_print_text(stderr,
                          "delBondResource: end delete bond, ret(%d).\n", ret);
        return ret;
    }
    unsigned primaryId = 0;
    const char* rest = setting;
    if (!scanUnsigned(rest, enable) || !scanUnsigned(rest, primaryId))
    {
        tarnel_print_text(stderr, "%s: inputBondSetting format is invalid.\n",
                          self);
        return -1;
    }
    if (enable != 1)
    {
        tarnel_print_text(stderr, "%s: bondEnable is not enable.\n", self);
        return -1;
    }
    // Only 0 (eth0) and 1 (eth1) are accepted. For example, a setting whose numbers are 1 and 1
    // asks for a bond with eth1 as primary.
    if (primaryId > 1)
    {
        tarnel_print_text(stderr, "%s: primaryEthid is invalid.\n", self);
        return -1;
    }
    std::string primary = primaryId == 0 ? "eth0" : "eth1";
    // An existing bond has its primary changed; otherwise a new bond is created.
    return bond ? modifyBondResource(primary) : creatBondResource(primary);
}

} // extern "C"
