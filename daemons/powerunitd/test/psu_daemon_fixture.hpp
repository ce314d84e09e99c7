// powerunitd as a process on a private bus, under a temporary root, with
// simulated PSUs behind the hardware simulator's preload.
#pragma once

#include "hwsim/control.hpp"
#include "psu_bus_client.hpp"
#include "sim_psu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <testbench/daemon.hpp>
#include <testbench/started.hpp>
#include <testbench/testbench.hpp>

namespace powerunit::test
{

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kBus = 3;

class PsuDaemonTest : public testbench::BusTest
{
protected:
    // A simulated PSU of `preset` at `addr` on kBus, configured as the next
    // PSU of config.json.
    void addPsu(uint16_t addr, const std::string& preset,
                const nlohmann::json& extra = nullptr)
    {
        hw.addDevice(kBus, psuDevice(addr, preset, extra));
        const auto n = std::to_string(++configured);
        config["psu"]["count"] = std::to_string(configured);
        config["psu" + n] = {{"bus", std::to_string(kBus)},
                             {"addr", "0x" + hex(addr)}};
    }

    static std::string hex(unsigned value)
    {
        char text[16];
        std::snprintf(text, sizeof(text), "%x", value);
        return text;
    }

    void writeFiles()
    {
        hw.writeDescription();
        testbench::writeFile(root.at("/etc/default/obmc/psu/config.json"),
                             config.dump(2));
        if (!driverFile.is_null())
        {
            testbench::writeFile(root.at("/etc/default/obmc/psu/driver.json"),
                                 driverFile.dump(2));
        }
    }

    // Starts the daemon and waits for its name; fails with the start's
    // reason (the case stops there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult start()
    {
        writeFiles();
        daemon.env() = hw.env();
        daemon.env()["TARNEL_LOG_CAPTURE"] = capture;
        return testbench::connectOnceStarted(daemon.start(), [this] {
            client = std::make_unique<PsuBusClient>();
        });
    }

    // Stops the daemon and waits for its name to go.
    void stop()
    {
        client.reset();
        daemon.stop();
    }

    // True once the PSU is identified (its model is published).
    bool identified(unsigned index)
    {
        const auto model = client->str(PsuBusClient::psuPath(index),
                                       "xyz.openbmc.psu.inventory", "model");
        return model && !model->empty();
    }

    std::string status()
    {
        return client
            ->str(PsuBusClient::kRoot, "xyz.openbmc.psu.control",
                  "redundancyStatus")
            .value_or("<error>");
    }

    std::string logged() const
    {
        return testbench::readFile(capture);
    }

    testbench::TempDir dir{"powerunitd"};
    hwsim::Control hw{dir.path()};
    nlohmann::json config = {{"psu", {{"count", "0"}}}};
    nlohmann::json driverFile = {
        {"psu_register",
         {{{"id", "GreatWall"},
           {"model", "CRPS550N2"},
           {"driver", "greatwall_crps550n2"}},
          {{"id", "GreatWall"},
           {"model", "CRPS550N"},
           {"driver", "greatwall_crps550n"}},
          {{"id", "GreatWall"},
           {"model", "CRPS800N2W"},
           {"driver", "greatwall_crps800n2w"}},
          {{"id", "LITEON"}, {"model", ""}, {"driver", "liteon"}},
          {{"id", "ACBE"}, {"model", ""}, {"driver", "acbel"}}}}};
    int configured = 0;
    std::string capture = dir.path() + "/syslog";
    testbench::Daemon daemon{testbench::built("daemons/powerunitd/powerunitd"),
                             PsuBusClient::kName};
    std::unique_ptr<PsuBusClient> client;
};

} // namespace powerunit::test
