#include "tarnel/gpio.h"
#include "testbench/testbench.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gpiosim/gpiosim.hpp>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The line table is built when libtarnel is loaded, so the simulated chips
// must be there from the start: the test runs itself again under the GPIO
// simulator's preload, with a description of two chips (8 and 32 lines).
// The first chip's name has the full 32 characters: an entry kept without
// its terminator would run into the second chip's name and no longer be
// found.
const std::string kChip0 = "gpiochip_named_thirty_two_chars0";
const std::string kChip1 = "gpiochip1";
static_assert(sizeof("gpiochip_named_thirty_two_chars0") == 33);

struct RunUnderSimulator
{
    RunUnderSimulator()
    {
        if (std::getenv("TARNEL_GPIOSIM") != nullptr)
        {
            return;
        }
        std::string tmpl =
            std::filesystem::temp_directory_path() / "tarnel-gpio-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr)
        {
            return; // the tests then fail on the missing chips
        }
        std::string desc = gpiosim::writeDescription(
            tmpl, {{kChip0, 8, "1e780000.gpio", {{5, 1}}}, {kChip1, 32}});
        std::string preload = gpiosim::preload();
        if (const char* old = std::getenv("LD_PRELOAD"))
        {
            preload += std::string(":") + old;
        }
        setenv("LD_PRELOAD", preload.c_str(), 1);
        setenv("TARNEL_GPIOSIM", desc.c_str(), 1);
        setenv("TARNEL_GPIO_TEST_DIR", tmpl.c_str(), 1);

        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        std::vector<char*> argv;
        for (std::size_t i = 0; i < cmdline.size();
             i = cmdline.find('\0', i) + 1)
        {
            argv.push_back(cmdline.data() + i);
        }
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
    }
    ~RunUnderSimulator()
    {
        if (const char* dir = std::getenv("TARNEL_GPIO_TEST_DIR"))
        {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
} runUnderSimulator;

class GpioTest : public ::testing::Test
{
protected:
    // Waits until this process's monitor holds the line, so that edges
    // driven afterwards reach it.
    void waitForMonitor(const std::string& chip, unsigned offset)
    {
        EXPECT_TRUE(testbench::waitUntil([&] {
            return sim.holder(chip, offset) == getpid();
        })) << "no monitor holds "
            << chip << " line " << offset;
    }

    gpiosim::Control sim{std::getenv("TARNEL_GPIOSIM")};
};

TEST_F(GpioTest, SystemWideNumbersFollowTheChipOrder)
{
    sim.drive(kChip0, 7, 1);
    sim.drive(kChip1, 0, 0);
    sim.drive(kChip1, 31, 1);
    int value = -9;
    EXPECT_EQ(gpio_get_level_unified(7, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(gpio_get_level_unified(8, &value), 0); // offset 0 of chip 2
    EXPECT_EQ(value, 0);
    sim.drive(kChip1, 0, 1);
    EXPECT_EQ(gpio_get_level_unified(8, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(gpio_get_level_unified(39, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(sim.consumer(kChip1, 31), "tarnel_lib");

    for (int outside : {40, -1, 1000})
    {
        value = -9;
        EXPECT_EQ(gpio_get_level_unified(outside, &value), -1) << outside;
        EXPECT_EQ(value, -9);
        EXPECT_EQ(gpio_set_level_unified(outside, 1), -1);
        EXPECT_EQ(gpio_set_direction_unified(outside, 1, 0), -1);
        int direction = -9;
        EXPECT_EQ(gpio_get_direction_unified(outside, &direction), -1);
        EXPECT_EQ(gpio_monitor_unified(outside, GPIOD_CTXLESS_EVENT_BOTH_EDGES,
                                       10, nullptr, nullptr),
                  -1);
    }
}

TEST_F(GpioTest, InitialLevelsAndChipLookupByName)
{
    int value = -9;
    EXPECT_EQ(gpio_get_level(kChip0.c_str(), 5, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(gpio_get_level("1e780000.gpio", 5, &value), 0); // by label
    EXPECT_EQ(value, 1);

    value = 0;
    EXPECT_EQ(gpio_get_level("gpiochip9", 0, &value), -1);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(gpio_get_level(kChip0.c_str(), 8, &value), -1);
}

TEST_F(GpioTest, LevelsAndDirectionsReachTheLines)
{
    // Line 3: set through its system-wide number.
    EXPECT_EQ(gpio_set_level_unified(3, 1), 0);
    EXPECT_EQ(sim.level(kChip0, 3), 1);
    EXPECT_EQ(sim.direction(kChip0, 3), GPIOD_LINE_DIRECTION_OUTPUT);
    EXPECT_EQ(sim.consumer(kChip0, 3), "tarnel_lib");
    EXPECT_EQ(sim.holder(kChip0, 3), 0); // released again
    EXPECT_EQ(gpio_set_level_unified(3, 0), 0);
    EXPECT_EQ(sim.level(kChip0, 3), 0);

    // Line 9 (offset 1 of the second chip): output high, then input.
    EXPECT_EQ(gpio_set_direction_unified(9, 0, 1), 0);
    EXPECT_EQ(sim.direction(kChip1, 1), GPIOD_LINE_DIRECTION_OUTPUT);
    EXPECT_EQ(sim.level(kChip1, 1), 1);
    EXPECT_EQ(sim.holder(kChip1, 1), 0);
    int direction = 0;
    EXPECT_EQ(gpio_get_direction_unified(9, &direction), 0);
    EXPECT_EQ(direction, GPIOD_LINE_DIRECTION_OUTPUT);
    EXPECT_EQ(gpio_set_direction(kChip1.c_str(), 1, 1, 0), 0);
    EXPECT_EQ(gpio_get_direction(kChip1.c_str(), 1, &direction), 0);
    EXPECT_EQ(direction, GPIOD_LINE_DIRECTION_INPUT);

    EXPECT_EQ(gpio_set_direction("gpiochip9", 0, 1, 0), -1);
    EXPECT_EQ(gpio_get_direction(kChip0.c_str(), 99, &direction), -1);
}

TEST_F(GpioTest, LineHeldByAnotherProcessIsBusy)
{
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0)
    {
        pause();
        _exit(0);
    }
    sim.hold(kChip0, 6, other);
    EXPECT_EQ(gpio_set_level(kChip0.c_str(), 6, 1), -1);
    EXPECT_EQ(gpio_set_direction(kChip0.c_str(), 6, 1, 0), -1);
    int value = 0;
    EXPECT_EQ(gpio_get_level(kChip0.c_str(), 6, &value), -1);
    EXPECT_EQ(value, -1);

    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(gpio_set_level(kChip0.c_str(), 6, 1), 0); // holder gone
}

struct Seen
{
    std::vector<int> events;
    unsigned offset = 0;
    int stopAfter = 1;
};

int record(int event, unsigned offset, const struct timespec*, void* data)
{
    auto* seen = static_cast<Seen*>(data);
    seen->events.push_back(event);
    seen->offset = offset;
    return static_cast<int>(seen->events.size()) >= seen->stopAfter
               ? GPIOD_CTXLESS_EVENT_CB_RET_STOP
               : GPIOD_CTXLESS_EVENT_CB_RET_OK;
}

TEST_F(GpioTest, MonitorForwardsTheWantedEdges)
{
    sim.drive(kChip1, 4, 0);
    // Line 12 is offset 4 of the second chip; only rising edges are wanted.
    std::thread driver([this] {
        waitForMonitor(kChip1, 4);
        sim.drive(kChip1, 4, 1);
        sim.drive(kChip1, 4, 0);   // a falling edge: not wanted
        sim.edge(kChip1, 3, true); // another line
        sim.drive(kChip1, 4, 1);
    });
    Seen seen;
    seen.stopAfter = 2;
    EXPECT_EQ(gpio_monitor_unified(12, GPIOD_CTXLESS_EVENT_RISING_EDGE, 0,
                                   record, &seen),
              0);
    driver.join();
    EXPECT_EQ(seen.events,
              (std::vector<int>{GPIOD_CTXLESS_EVENT_CB_RISING_EDGE,
                                GPIOD_CTXLESS_EVENT_CB_RISING_EDGE}));
    EXPECT_EQ(seen.offset, 4u);
    EXPECT_EQ(sim.consumer(kChip1, 4), "tarnel_lib");
    EXPECT_EQ(sim.holder(kChip1, 4), 0);
}

TEST_F(GpioTest, MonitorReportsQuietPeriods)
{
    // No edge comes: after the quiet period the callback hears a time-out
    // and stops the monitor.
    Seen seen;
    EXPECT_EQ(gpio_monitor(kChip0.c_str(), GPIOD_CTXLESS_EVENT_BOTH_EDGES, 2,
                           300, record, &seen),
              0);
    EXPECT_EQ(seen.events, std::vector<int>{GPIOD_CTXLESS_EVENT_CB_TIMEOUT});

    // A falling edge with both edges wanted.
    std::thread driver([this] {
        waitForMonitor(kChip0, 5);
        sim.drive(kChip0, 5, 0);
    });
    Seen falling;
    EXPECT_EQ(gpio_monitor(kChip0.c_str(), GPIOD_CTXLESS_EVENT_BOTH_EDGES, 5,
                           10000, record, &falling),
              0);
    driver.join();
    EXPECT_EQ(falling.events,
              std::vector<int>{GPIOD_CTXLESS_EVENT_CB_FALLING_EDGE});
    EXPECT_EQ(gpio_monitor("gpiochip9", GPIOD_CTXLESS_EVENT_BOTH_EDGES, 0, 10,
                           record, &seen),
              -1);
}

} // namespace
