// psuflash as a process on a private bus: simulated PSUs with their
// bootloaders (sim/hw kinds "psu_boot_d" and "psu_boot_f"), the PSU
// manager (powerunitd itself, or a stand-in where a test needs answers
// powerunitd never gives), and the settings and firmware updater
// stand-ins.
#pragma once

#include "hwsim/control.hpp"
#include "hwsim/psu_image.hpp"
#include "store_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <platform/standin.hpp>
#include <testbench/bus_client.hpp>
#include <testbench/daemon.hpp>
#include <testbench/testbench.hpp>

namespace psuflash_test
{

using namespace hwsim::psuboot;
using nlohmann::json;

// Every simulated PSU sits on this bus, and each manager description reports this same bus number.
constexpr int kBus = 7;
constexpr const char* kManager = "xyz.openbmc.PSU.Manager";
constexpr const char* kSettings = "xyz.openbmc_project.Settings";
constexpr const char* kFwUpdater = "xyz.openbmc_project.Firmware.Updater";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

// A simulated PSU: its bootloader kind, vendor (MFR_ID) and model
// (MFR_MODEL), and what the PSU manager says of it.
struct Psu
{
    const char* kind; // "psu_boot_d" or "psu_boot_f"
    std::uint16_t addr;
    std::string vendor;
    std::string model;
    // Merged over the device after its defaults are set, so a key here replaces the same key
    // ("input", "regs", ...).
    json extra = json::object(); // more device keys ("version", ...)
    bool exist = true;
    bool supply = true;
};

// Both series use the same vendor and model for every PSU; startPowerunitd waits for this model to
// appear.
inline Psu dSeries(std::uint16_t addr, json extra = json::object())
{
    return {"psu_boot_d", addr, "Great Wall", "GW-CRPS1600D2",
            std::move(extra)};
}

inline Psu fSeries(std::uint16_t addr, json extra = json::object())
{
    return {"psu_boot_f", addr, "ASPOWER", "U1A-D10800-DRB", std::move(extra)};
}

class PsuFlashTest : public testbench::BusTest
{
protected:
    // Each PSU becomes a device on kBus, with its vendor and model as block registers 0x99 and
    // 0x9a. The description is written only after the whole list is added.
    void addPsus(const std::vector<Psu>& list)
    {
        for (const Psu& psu : list)
        {
            json device = {{"addr", psu.addr},
                           {"kind", psu.kind},
                           {"preset", "greatwall-gw-crps1600d2"},
                           {"input", psu.supply},
                           {"regs",
                            {{"0x99", {{"block", psu.vendor}}},
                             {"0x9a", {{"block", psu.model}}}}}};
            device.update(psu.extra);
            hw.addDevice(kBus, device);
            psus.push_back(psu);
        }
        hw.writeDescription();
    }

    // powerunitd serves the PSUs; returns once it has identified them all,
    // or fails with the reason (the case stops there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult startPowerunitd()
    {
        // The count and every address are written as text; for example, address 0x58 becomes
        // "0x58". The buffer of 8 holds the longest uint16 form, "0xffff", plus its NUL.
        json config = {{"psu", {{"count", std::to_string(psus.size())}}}};
        for (std::size_t i = 0; i < psus.size(); ++i)
        {
            char addr[8];
            std::snprintf(addr, sizeof(addr), "0x%x", psus[i].addr);
            // Config keys count from 1 ("psu1" is psus[0]), while the object paths read below
            // count from 0.
            config["psu" + std::to_string(i + 1)] = {
                {"bus", std::to_string(kBus)}, {"addr", addr}};
        }
        testbench::writeFile(root.at("/etc/default/obmc/psu/config.json"),
                             config.dump(2));
        // powerunitd gets the simulator's environment, as the tool does, so its I2C reaches the
        // simulated devices; its log goes to the temp dir.
        powerunitd.env() = hw.env();
        powerunitd.env()["TARNEL_LOG_CAPTURE"] = dir.path() + "/syslog";
        if (auto started = powerunitd.start(); !started)
        {
            return started;
        }
        testbench::BusClient client;
        for (std::size_t i = 0; i < psus.size(); ++i)
        {
            const std::string path = "/xyz/openbmc/psu/" + std::to_string(i);
            std::string model;
            // A failed read, such as one made before the object is published, counts as no model
            // yet.
            testbench::waitUntil([&] {
                try
                {
                    model = client.getString(
                        kManager, path, "xyz.openbmc.psu.inventory", "model");
                }
                catch (const std::exception&)
                {
                    model.clear();
                }
                return model == psus[i].model;
            });
            // waitUntil may give up, so the last read decides success.
            if (model != psus[i].model)
            {
                return ::testing::AssertionFailure()
                       << "powerunitd did not identify " << path
                       << ": its model reads \"" << model << "\", not \""
                       << psus[i].model << "\"";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // A PSU manager stand-in describing `psus` (the "reads" and address of
    // each PSU object may be changed in `manager` before serve()).
    json managerDescription(std::size_t count) const
    {
        // count is a parameter and not psus.size(), so a description can claim a different number
        // of PSUs than it describes.
        json objects = {
            {"/xyz/openbmc/psu",
             {{"xyz.openbmc.psu.info",
               {{"properties",
                 {{"count", {{"sig", "u"}, {"value", count}}}}}}}}}};
        for (std::size_t i = 0; i < psus.size(); ++i)
        {
            const Psu& psu = psus[i];
            // exist and supply are sent as 0 or 1, and the address as an a{sv} holding int bus and
            // addr.
            objects["/xyz/openbmc/psu/" + std::to_string(i)] = {
                {"xyz.openbmc.psu.info",
                 {{"properties",
                   {{"exist", {{"sig", "u"}, {"value", psu.exist ? 1 : 0}}},
                    {"supply", {{"sig", "u"}, {"value", psu.supply ? 1 : 0}}},
                    {"address",
                     {{"sig", "a{sv}"},
                      {"value",
                       {{"bus", {{"sig", "i"}, {"value", kBus}}},
                        {"addr", {{"sig", "i"}, {"value", psu.addr}}}}}}}}}}},
                {"xyz.openbmc.psu.inventory",
                 {{"properties", {{"id", psu.vendor}, {"model", psu.model}}}}}};
        }
        return {{"service", kManager}, {"objects", objects}};
    }

    void serveManager(const json& description)
    {
        manager.emplace(platform::Descriptions{.inlined = {description}});
    }

    void setOption(const std::string& option)
    {
        // The tests set this property to "PSU<n>" for one PSU or to "All" for every PSU.
        standin.setProperty(kSettings,
                            "/xyz/openbmc_project/software/update_option/PSU",
                            "xyz.openbmc_project.Software.UpdateOption",
                            "RequestedOption", option);
    }

    // Writes an image file; its path.
    std::string imageFile(const std::string& text,
                          const std::string& name = "image.hex")
    {
        const std::string path = dir.path() + "/" + name;
        testbench::writeFile(path, text);
        return path;
    }

    testbench::ToolRun tool(std::vector<std::string> args)
    {
        auto env = hw.env();
        // A scale of 0 shortens the tool's protocol waits; the pause tests show the variable takes
        // effect only under the simulator, whose environment this is.
        env["TARNEL_PSUFLASH_PAUSE_SCALE"] = "0";
        args.insert(args.begin(),
                    testbench::built("tools/fwupdate/psuflash/psuflash"));
        return testbench::runTool(std::move(args), env);
    }

    // The I2C_RDWR transfers that reached the PSU at `addr`.
    std::vector<hwsim::Transaction> transfers(std::uint16_t addr) const
    {
        std::vector<hwsim::Transaction> out;
        for (const auto& t : hw.transactions("rdwr"))
        {
            if (t.addr == addr)
            {
                out.push_back(t);
            }
        }
        return out;
    }

    // The messages written to the PSU at `addr` that begin with `command`.
    std::size_t writesOf(std::uint16_t addr, std::uint8_t command) const
    {
        std::size_t n = 0;
        for (const auto& t : transfers(addr))
        {
            // A transfer with any read message is skipped. For example, a 100-byte image yields
            // three 0xD7 block writes, and the 4-byte tail is not sent.
            const bool writeOnly = t.msgs.find('r') == std::string::npos;
            if (writeOnly && t.ok() && !t.written.empty() &&
                t.written[0] == command)
            {
                ++n;
            }
        }
        return n;
    }

    fwstate_test::Section store() const
    {
        // Reads the "PSU" section of the version store kept under the test root.
        return fwstate_test::readSection(
            root.at("/usr/share/firmware/version.json"), "PSU");
    }

    std::vector<platform::Call> versionSets() const
    {
        // After a refusal the tests expect no such Set call, meaning no version was published.
        return standin.callsTo(kFwUpdater, kProperties, "Set");
    }

    testbench::TempDir dir{"psuflash"};
    hwsim::Control hw{dir.path()};
    platform::Standin standin{
        {.files = {platform::serviceFile("settings"),
                   platform::serviceFile("firmware-updater")}}};
    // Stays empty until serveManager, for tests where powerunitd serves instead.
    std::optional<platform::Standin> manager;
    std::vector<Psu> psus;
    // Not started until startPowerunitd is called.
    testbench::Daemon powerunitd{
        testbench::built("daemons/powerunitd/powerunitd"), kManager};
};

} // namespace psuflash_test
