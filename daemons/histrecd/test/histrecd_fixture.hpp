// histrecd as a process on a private bus under a temporary root, its tick
// shortened to 1 ms (each tick still counts as one second's sample), with
// a client that reads its record objects.
#pragma once

#include "tarnel/sdbus_handles.hpp"
#include "testbench/bus_client.hpp"
#include "testbench/capture.hpp"
#include "testbench/daemon.hpp"
#include "testbench/testbench.hpp"

#include <cstdint>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

namespace histrecd::test
{

// The bus name the recorder claims and the interface every record object carries.
constexpr const char* recordName = "xyz.openbmc.history.record";
constexpr const char* recordInterface = "xyz.openbmc.record.info";
// The daemon's own configuration path; root.at places it under the temporary root.
constexpr const char* configPath =
    "/etc/default/historydata/sensor_manu_config.json";
// The epoch text "1970-01-01 00:00:00" matches it as well, so tests that need a real time also
// compare against that text.
constexpr const char* timeFormat =
    "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// Reads the properties of the record objects.
class RecordClient
{
public:
    static std::string path(const std::string& node)
    {
        return "/xyz/openbmc/record/" + node;
    }
    double number(const std::string& node, const char* property)
    {
        return bus_.getTrivial<double>(recordName, path(node), recordInterface,
                                       property, 'd');
    }
    uint32_t count(const std::string& node, const char* property)
    {
        return bus_.getTrivial<uint32_t>(recordName, path(node),
                                         recordInterface, property, 'u');
    }
    std::string text(const std::string& node, const char* property)
    {
        return bus_.getString(recordName, path(node), recordInterface,
                              property);
    }
    // sd_bus_message_read_array gives the array's bytes, so the count is size / sizeof(double); a
    // failed read or an empty array gives an empty vector. The reply is owned by MessagePtr, so it
    // is released whatever check does.
    std::vector<double> record(const std::string& node, const char* property)
    {
        tarnel::sd::Error error;
        sd_bus_message* raw = nullptr;
        int r =
            sd_bus_get_property(bus_.get(), recordName, path(node).c_str(),
                                recordInterface, property, &error, &raw, "ad");
        tarnel::sd::MessagePtr reply(raw);
        testbench::BusClient::check(r, error);
        const void* data = nullptr;
        size_t size = 0;
        r = sd_bus_message_read_array(reply.get(), 'd', &data, &size);
        std::vector<double> values;
        if (r >= 0 && size > 0)
        {
            const auto* first = static_cast<const double*>(data);
            values.assign(first, first + size / sizeof(double));
        }
        return values;
    }
    // The names of the record objects, from the introspection of their
    // parent.
    std::vector<std::string> nodes()
    {
        tarnel::sd::Error error;
        sd_bus_message* raw = nullptr;
        int r =
            sd_bus_call_method(bus_.get(), recordName, "/xyz/openbmc/record",
                               "org.freedesktop.DBus.Introspectable",
                               "Introspect", &error, &raw, "");
        tarnel::sd::MessagePtr reply(raw);
        testbench::BusClient::check(r, error);
        const char* xml = nullptr;
        // A failed read leaves xml null, which is taken as empty text: no names.
        sd_bus_message_read(reply.get(), "s", &xml);
        std::vector<std::string> names;
        const std::string tag = "<node name=\"";
        for (std::string text = xml != nullptr ? xml : "";;)
        {
            auto at = text.find(tag);
            if (at == std::string::npos)
            {
                break;
            }
            text.erase(0, at + tag.size());
            names.push_back(text.substr(0, text.find('"')));
        }
        return names;
    }
    testbench::BusClient& bus()
    {
        return bus_;
    }

private:
    testbench::BusClient bus_;
};

class HistrecdTest : public testbench::BusTest
{
protected:
    void writeConfig(const std::string& text)
    {
        testbench::writeFile(root.at(configPath), text);
    }
    [[nodiscard]] ::testing::AssertionResult startRecorder()
    {
        // The environment is replaced by the log capture's, so the tick setting has to be added
        // after it.
        recorder.env() = syslog.env();
        recorder.env()["TARNEL_HISTRECD_TICK_MS"] = "1";
        return recorder.start();
    }
    // Asks `done` until it holds; the failure shows the recorder's log.
    [[nodiscard]] ::testing::AssertionResult
        eventually(const std::function<bool()>& done)
    {
        // On failure the message carries the captured log lines and the recorder's output.
        if (testbench::waitUntil(done))
        {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "never held; recorder log:\n"
               << syslog.text() << recorder.output();
    }

    testbench::SyslogCapture syslog{testbench::Scope::children};
    testbench::Daemon recorder{testbench::built("daemons/histrecd/histrecd"),
                               recordName};
    RecordClient records;
};

} // namespace histrecd::test
