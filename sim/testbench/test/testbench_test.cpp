#include "testbench/testbench.hpp"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <filesystem>

namespace
{

TEST(TestBench, privateBusesAreSeparate)
{
    testbench::PrivateBus first;
    std::string firstAddress = first.address();
    {
        testbench::PrivateBus second;
        EXPECT_NE(second.address(), firstAddress);
        EXPECT_EQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), second.address());
    }
    EXPECT_EQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), firstAddress);
}

TEST(TestBench, systemBusClientsReachThePrivateBus)
{
    testbench::PrivateBus bus;
    sd_bus* conn = nullptr;
    ASSERT_GE(sd_bus_open_system(&conn), 0);
    ASSERT_GE(sd_bus_request_name(conn, "xyz.openbmc_project.TestBench", 0),
              0);
    EXPECT_TRUE(bus.hasOwner("xyz.openbmc_project.TestBench"));
    sd_bus_flush_close_unref(conn);
    EXPECT_FALSE(bus.waitForName("xyz.openbmc_project.TestBench",
                                 std::chrono::milliseconds(100)));
}

TEST(TestBench, tempRootIsExportedAndRemoved)
{
    std::string path;
    {
        testbench::TempRoot root;
        path = root.path();
        EXPECT_EQ(std::getenv("TARNEL_ROOT"), path);
        EXPECT_TRUE(std::filesystem::is_directory(root.at("/var/lib")));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TestBench, processOutputAndExitStatus)
{
    testbench::Process p({"/bin/sh", "-c", "echo hello; exit 3"});
    auto st = p.wait(std::chrono::seconds(5));
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(WEXITSTATUS(*st), 3);
    EXPECT_EQ(p.output(), "hello\n");
}

} // namespace
