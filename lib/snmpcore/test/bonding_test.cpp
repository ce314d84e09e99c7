// Bonding: the kernel's bonding files under a test root, the network
// service stand-in for BondSupport, Bond.Create and the delete of bond0.
#include "network_fixture.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace snmptest
{
namespace
{

namespace fs = std::filesystem;

// The full enumeration name that every expected Bond.Create call carries as its mode.
constexpr const char* activeBackup =
    "xyz.openbmc_project.Network.Bond.BondingMode.ActiveBackup";

// NetworkTest with a temporary root. TARNEL_ROOT points at it for each test, so the bonding and
// .netdev files written here are the ones the getters read.
class BondTest : public NetworkTest
{
protected:
    void SetUp() override
    {
        ::setenv("TARNEL_ROOT", root_.path().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("TARNEL_ROOT");
    }

    // Drops the leading '/' so an absolute path lands under the root. For example
    // "/sys/class/net/bond0/bonding/mode" becomes <root>/sys/class/net/bond0/bonding/mode. Parent
    // directories are created first. The temporary stream closes, and so writes the file, at the
    // end of the statement.
    void write(const std::string& path, const std::string& text)
    {
        fs::path p = fs::path(root_.path()) / path.substr(1);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    // bond0's files as the kernel and the network service leave them.
    void bondFiles(const std::string& primary)
    {
        write("/sys/class/net/bond0/bonding/active_slave", "eth0\n");
        // The kernel writes the mode with its number; the getter gives only "active-backup", as
        // the test below expects.
        write("/sys/class/net/bond0/bonding/mode", "active-backup 1\n");
        write("/sys/class/net/bond0/bonding/primary", primary);
        write("/etc/systemd/network/00-bmc-bond0.netdev", "[NetDev]\n");
    }

    std::string bondCall(const std::string& primary)
    {
        return std::string("Bond ") + netRoot + " [\"" + activeBackup +
               "\",[\"eth0\",\"eth1\"],\"" + primary + "\"]";
    }

    testbench::TempDir root_;
};

TEST_F(BondTest, ConfigWithAndWithoutTheBond)
{
    serve();
    NetworkBondConfig c;
    // Fills every field with 'x', so a field the getter leaves unwritten shows up instead of
    // passing as zero.
    std::memset(&c, 'x', sizeof(c));
    // Without a bond object, support and slaves still come from the service, and every file-based
    // field is "N/A".
    EXPECT_EQ(quiet([&] { return getNetworkBondConfig(&c); }), 1u);
    EXPECT_EQ(c.bondSupport, 1);
    EXPECT_EQ(text(c.bondState), "BondDisable");
    EXPECT_EQ(text(c.activeSlave), "N/A");
    EXPECT_EQ(text(c.mode), "N/A");
    EXPECT_EQ(text(c.primary), "N/A");
    EXPECT_EQ(text(c.slaves), "eth0, eth1");

    // With bond0's object served and its files written, the state, active slave, mode and primary
    // are read.
    serve(bondObjects());
    bondFiles("eth1\n");
    EXPECT_EQ(quiet([&] { return getNetworkBondConfig(&c); }), 1u);
    EXPECT_EQ(text(c.bondState), "BondEnable");
    EXPECT_EQ(text(c.activeSlave), "eth0");
    EXPECT_EQ(text(c.mode), "active-backup");
    EXPECT_EQ(text(c.primary), "eth1");

    // An unset primary is empty; without the .netdev file all are N/A.
    write("/sys/class/net/bond0/bonding/primary", "\n");
    char out[64];
    getBondPrimary(out);
    EXPECT_EQ(text(out), "");
    // The mode file still exists, yet without the .netdev file the mode reads "N/A".
    fs::remove(fs::path(root_.path()) /
               "etc/systemd/network/00-bmc-bond0.netdev");
    getBondMode(out);
    EXPECT_EQ(text(out), "N/A");
}

// What is no regular file at a bonding file's path reads as empty, and a
// FIFO there does not hold the reader.
TEST_F(BondTest, BondingFilesThatAreNoFilesReadEmpty)
{
    bondFiles("eth1\n");
    const fs::path bonding =
        fs::path(root_.path()) / "sys/class/net/bond0/bonding";
    fs::remove(bonding / "primary");
    ASSERT_EQ(::mkfifo((bonding / "primary").c_str(), 0600), 0);
    fs::remove(bonding / "mode");
    fs::create_directory(bonding / "mode");
    char out[64];
    getBondPrimary(out);
    EXPECT_EQ(text(out), "");
    getBondMode(out);
    EXPECT_EQ(text(out), "");
    // active_slave is still a regular file here, so it reads normally next to the two broken ones.
    getBondActiveSlave(out);
    EXPECT_EQ(text(out), "eth0");
}

TEST_F(BondTest, BondSupportFailures)
{
    // BondSupport is served with the signature "u", which the getter does not accept: it gives 0
    // and its failure line.
    serve({{eth0Path,
            {{ethIface,
              {{"properties",
                {{"BondSupport", {{"sig", "u"}, {"value", 1}}}}}}}}}});
    EXPECT_EQ(quiet([] { return getBondSupport(); }), 0u);
    EXPECT_THAT(stderr_, HasSubstr("getBondSupport: Get BondSupport fail.\n"));
    // An empty object set, with false as the second argument, also gives 0.
    serve(json::object(), false);
    EXPECT_EQ(quiet([] { return getBondSupport(); }), 0u);
}

TEST_F(BondTest, SettingTexts)
{
    serve();
    struct Case
    {
        const char* setting;
        const char* line;
    } refused[] = {
        {"0", "setNetworkBondConfig: old network config does not have bond "
              "resource.\n"},
        {"1", "setNetworkBondConfig: bondEnable is not disable.\n"},
        {"x", "setNetworkBondConfig: inputBondSetting format is invalid.\n"},
        {"00", "setNetworkBondConfig: inputBondSetting format is invalid.\n"},
        {"2 1", "setNetworkBondConfig: bondEnable is not enable.\n"},
        {"1 2", "setNetworkBondConfig: primaryEthid is invalid.\n"},
        // Numbers beyond 32 bits never wrap onto 0 or 1.
        {"4294967297 1",
         "setNetworkBondConfig: inputBondSetting format is invalid.\n"},
        {"1 4294967296",
         "setNetworkBondConfig: inputBondSetting format is invalid.\n"},
        // "%u" reads a sign: a negative number other than "-0" is outside
        // the range of its field.
        {"1 -4294967295", "setNetworkBondConfig: primaryEthid is invalid.\n"},
        {"1 -1", "setNetworkBondConfig: primaryEthid is invalid.\n"},
        {"-1 1", "setNetworkBondConfig: bondEnable is not enable.\n"},
        {"-0 1", "setNetworkBondConfig: bondEnable is not enable.\n"},
    };
    for (const auto& c : refused)
    {
        // Every refused setting returns -1 with its own line. Together with the null setting
        // below, none reaches the service, so no change is recorded.
        EXPECT_EQ(quiet([&] { return setNetworkBondConfig(c.setting); }), -1)
            << c.setting;
        EXPECT_THAT(stderr_, HasSubstr(c.line)) << c.setting;
    }
    EXPECT_EQ(quiet([] { return setNetworkBondConfig(nullptr); }), -1);
    EXPECT_TRUE(changes().empty());

    // "1 1" enables the bond with eth1 as primary; "1 -0" below reads the primary as 0 and gives
    // eth0.
    EXPECT_EQ(quiet([] { return setNetworkBondConfig("1 1"); }), 0);
    EXPECT_EQ(changes(), (std::vector<std::string>{bondCall("eth1")}));
    // Serving again starts the recorded changes over, so the next check sees only the second
    // create.
    serve();
    EXPECT_EQ(quiet([] { return setNetworkBondConfig("1 -0"); }), 0);
    EXPECT_EQ(changes(), (std::vector<std::string>{bondCall("eth0")}));
}

TEST_F(BondTest, RemoveTheBond)
{
    serve(bondObjects());
    // With bond0 present, "0" sends one Delete on bond0's path and reports ret 0.
    EXPECT_EQ(quiet([] { return setNetworkBondConfig("0"); }), 0);
    EXPECT_THAT(stderr_,
                HasSubstr("delBondResource: end delete bond, ret(0).\n"));
    EXPECT_EQ(changes(),
              (std::vector<std::string>{std::string("Delete ") + bond0Path}));
    standin_->setReply(networkService, bond0Path,
                       "xyz.openbmc_project.Object.Delete", "Delete",
                       {{"error", "org.freedesktop.DBus.Error.Failed"}});
    // A Delete the service answers with an error gives -2 and the delete failure line.
    EXPECT_EQ(quiet([] { return setNetworkBondConfig("0"); }), -2);
    EXPECT_THAT(stderr_, HasSubstr("delBondResource: delete fail.\n"));
}

TEST_F(BondTest, NewPrimaryDeletesThenCreates)
{
    serve(bondObjects());
    bondFiles("eth1\n");
    // The primary file already names eth1, so the same setting changes nothing and says so.
    EXPECT_EQ(quiet([] { return setNetworkBondConfig("1 1"); }), 0);
    EXPECT_THAT(
        stderr_,
        HasSubstr("modifyBondResource: bond resource already exists.\n"));
    EXPECT_TRUE(changes().empty());

    bondFiles("eth0\n");
    // The file now names eth0, so asking for eth1 deletes bond0 and then creates it with eth1, in
    // that order.
    EXPECT_EQ(quiet([] { return setNetworkBondConfig("1 1"); }), 0);
    EXPECT_EQ(changes(),
              (std::vector<std::string>{std::string("Delete ") + bond0Path,
                                        bondCall("eth1")}));
}

TEST_F(BondTest, RefusedCreateRestoresTheOldBond)
{
    serve(bondObjects());
    bondFiles("eth0\n");
    // The new bond is refused, the old one (re-created) is accepted.
    standin_->setReply(networkService, netRoot,
                       "xyz.openbmc_project.Network.Bond.Create", "Bond",
                       {{"replies",
                         {{{"error", "org.freedesktop.DBus.Error.Failed"}},
                          {{"reply", {bond0Path}}}}}});
    // The failed create gives -2 even though the old bond is re-created with its old primary eth0.
    EXPECT_EQ(quiet([] { return modifyBondResource("eth1"); }), -2);
    EXPECT_THAT(stderr_, HasSubstr("modifyBondResource: creat fail.\n"));
    EXPECT_THAT(
        stderr_,
        HasSubstr("modifyBondResource: bond restored with primary eth0.\n"));
    // Three changes in order: the delete, the refused create with eth1, and the restoring create
    // with eth0.
    EXPECT_EQ(changes(),
              (std::vector<std::string>{std::string("Delete ") + bond0Path,
                                        bondCall("eth1"), bondCall("eth0")}));

    // A refused delete creates nothing.
    standin_->clearCalls();
    standin_->setReply(networkService, bond0Path,
                       "xyz.openbmc_project.Object.Delete", "Delete",
                       {{"error", "org.freedesktop.DBus.Error.Failed"}});
    EXPECT_EQ(quiet([] { return modifyBondResource("eth1"); }), -2);
    EXPECT_THAT(stderr_, HasSubstr("modifyBondResource: delete fail.\n"));
    // Only the refused Delete is recorded; no create follows it.
    EXPECT_EQ(changes().size(), 1u);
}

} // namespace
} // namespace snmptest
