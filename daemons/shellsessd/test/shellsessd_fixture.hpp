// shellsessd as a process on a private bus, reading a utmp file the test
// writes under the temporary root.
#pragma once

#include "testbench/bus_client.hpp"
#include "testbench/daemon.hpp"
#include "testbench/started.hpp"
#include "testbench/testbench.hpp"
#include "utmp_file.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <utility>
#include <vector>

namespace shellsessd_test
{

constexpr const char* service = "xyz.openbmc_project.tarnel.shellsessd";
constexpr const char* path = "/xyz/openbmc_project/shellsessds";
constexpr const char* iface = "xyz.openbmc_project.shellsessds";

using Sessions = std::map<std::string, std::pair<std::string, std::string>>;

class Shellsessd : public testbench::BusTest
{
protected:
    std::string utmpPath() const
    {
        return root.at("/run/utmp");
    }

    // Writes the records into the utmp file, in place (the watch stays).
    [[nodiscard]] ::testing::AssertionResult
        writeUtmp(const std::vector<Record>& records)
    {
        std::filesystem::create_directories(root.at("/run"));
        return writeUtmpFile(utmpPath(), records);
    }

    // Lays out what sysfs tells of the character device `number`: its
    // `subsystem` link leads to the class `name` ("tty", "mem").
    void placeSysfsClass(dev_t number, const std::string& name)
    {
        const std::string device =
            root.at("/sys/dev/char/" + std::to_string(major(number)) + ":" +
                    std::to_string(minor(number)));
        std::filesystem::create_directories(device);
        std::filesystem::create_directories(root.at("/sys/class/" + name));
        std::filesystem::create_directory_symlink("../../../class/" + name,
                                                  device + "/subsystem");
    }

    // Starts the daemon; fails with the start's reason (the case stops
    // there: ASSERT_TRUE).
    [[nodiscard]] ::testing::AssertionResult start()
    {
        return testbench::connectOnceStarted(daemon.start(), [this] {
            client = std::make_unique<testbench::BusClient>();
        });
    }

    uint32_t counts()
    {
        return client->getTrivial<uint32_t>(service, path, iface, "counts",
                                            'u');
    }

    Sessions sessions()
    {
        auto reply = client->call(
            client->methodCall(service, path, iface, "getSessionInfo"));
        Sessions out;
        sd_bus_message_enter_container(reply.get(), 'a', "{s(ss)}");
        const char* key = nullptr;
        const char* user = nullptr;
        const char* host = nullptr;
        while (sd_bus_message_read(reply.get(), "{s(ss)}", &key, &user, &host) >
               0)
        {
            out.emplace(key, std::make_pair(user, host));
        }
        return out;
    }

    void deleteSession(const std::string& key)
    {
        auto m = client->methodCall(service, path, iface, "deleteSession");
        sd_bus_message_append(m.get(), "s", key.c_str());
        client->call(m);
    }

    // Waits until counts() is `n`, calling `before` ahead of each read (a
    // write repeated until the watch notices it); the failure shows the
    // last count and the daemon's output.
    [[nodiscard]] ::testing::AssertionResult
        countsBecome(uint32_t n, const std::function<void()>& before = {})
    {
        uint32_t counted = 0;
        if (testbench::waitUntil([&] {
                if (before)
                {
                    before();
                }
                counted = counts();
                return counted == n;
            }))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "counts " << counted << ", not " << n << "; output:\n"
               << daemon.output();
    }

    testbench::Daemon daemon{testbench::built("daemons/shellsessd/shellsessd"),
                             service};
    std::unique_ptr<testbench::BusClient> client;
};

} // namespace shellsessd_test
