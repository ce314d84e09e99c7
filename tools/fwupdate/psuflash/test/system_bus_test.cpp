// The run's one connection is kept between calls and no loop processes
// it: what others address to it while a call waits must not stay behind.
#include "psu_manager.hpp"
#include "system_bus.hpp"

#include <gtest/gtest.h>
#include <testbench/addressed_signals.hpp>
#include <testbench/raw_server.hpp>
#include <testbench/testbench.hpp>

namespace
{

int present(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
            const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
            sd_bus_error* /*error*/)
{
    return sd_bus_message_append(reply, "u", 1U);
}

constexpr sd_bus_vtable infoVtable[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("exist", "u", present, 0, 0),
    SD_BUS_VTABLE_END};

// The only test of this program: the run's connection stays on the bus it
// was made on.
TEST(RunBus, KeepsNothingOthersSent)
{
    testbench::PrivateBus bus;
    testbench::RawServer manager("xyz.openbmc.PSU.Manager", [](sd_bus* b) {
        return sd_bus_add_object_vtable(b, nullptr, "/xyz/openbmc/psu/0",
                                        "xyz.openbmc.psu.info", infoVtable,
                                        nullptr);
    });
    std::uint32_t exist = 0;
    ASSERT_EQ(
        psuflash::get_psu_property_u32(&exist, "/xyz/openbmc/psu/0", "exist"),
        0);
    ASSERT_EQ(exist, 1U);
    sd_bus* run = psuflash::systemBus();
    ASSERT_NE(run, nullptr);

    testbench::sendAddressedSignals(testbench::uniqueName(run), 100, 64 * 1024);
    exist = 0;
    EXPECT_EQ(
        psuflash::get_psu_property_u32(&exist, "/xyz/openbmc/psu/0", "exist"),
        0);
    EXPECT_EQ(exist, 1U);
    EXPECT_EQ(testbench::queuedRead(run), 0U);
}

} // namespace
