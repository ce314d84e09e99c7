// A small sd-bus client for the tests: reads the manager's properties.
#pragma once

#include "tarnel/sdbus_handles.hpp"
#include "testbench/bus_client.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <systemd/sd-bus.h>
#include <utility>
#include <variant>
#include <vector>

namespace powerunit::test
{

using Value = std::variant<int32_t, std::string>;

// Holds one bus connection and reads or writes what the service named kName publishes. Every call
// passes its result through finish(), so callers test the returned optional or int first and then
// may read `error`.
class PsuBusClient
{
public:
    static std::string psuPath(unsigned index)
    {
        // For example, index 2 gives "/xyz/openbmc/psu/2", an object under kRoot.
        return "/xyz/openbmc/psu/" + std::to_string(index);
    }

    // nullopt (and `error` filled) when the read fails.
    std::optional<uint32_t> u32(const std::string& path, const char* iface,
                                const char* property)
    {
        uint32_t value = 0;
        tarnel::sd::Error e;
        // The 'u' type reads a uint32 straight into `value`. The call returns a negative errno on
        // failure and fills `e` with the D-Bus error.
        const int r = sd_bus_get_property_trivial(
            bus_.get(), kName, path.c_str(), iface, property, &e, 'u', &value);
        return finish(r, e) ? std::optional<uint32_t>(value) : std::nullopt;
    }
    std::optional<int32_t> i32(const std::string& path, const char* iface,
                               const char* property)
    {
        int32_t value = 0;
        tarnel::sd::Error e;
        const int r = sd_bus_get_property_trivial(
            bus_.get(), kName, path.c_str(), iface, property, &e, 'i', &value);
        return finish(r, e) ? std::optional<int32_t>(value) : std::nullopt;
    }
    std::optional<std::string> str(const std::string& path, const char* iface,
                                   const char* property)
    {
        char* value = nullptr;
        tarnel::sd::Error e;
        // sd-bus hands over a malloc'ed string, so it is copied into `text` and then freed.
        const int r = sd_bus_get_property_string(
            bus_.get(), kName, path.c_str(), iface, property, &e, &value);
        if (!finish(r, e))
        {
            return std::nullopt;
        }
        std::string text(value);
        free(value);
        return text;
    }
    // An a{sv} property of int and string values, in order of the keys.
    std::optional<std::map<std::string, Value>>
        dict(const std::string& path, const char* iface, const char* property)
    {
        sd_bus_message* raw = nullptr;
        tarnel::sd::Error e;
        int r = sd_bus_get_property(bus_.get(), kName, path.c_str(), iface,
                                    property, &e, &raw, "a{sv}");
        // The reply is owned by MessagePtr before r is checked, so it is released on the early
        // return as well.
        tarnel::sd::MessagePtr reply(raw);
        if (!finish(r, e))
        {
            return std::nullopt;
        }
        std::map<std::string, Value> out;
        // `keys` is cleared only after a successful read, so a failed call leaves the previous
        // keys. It keeps the wire order, which the sorted map loses. A key sent twice appears
        // twice in `keys`, but the map holds the later value.
        keys.clear();
        for (auto& [key, value] : readDictionary(reply.get()))
        {
            keys.push_back(key);
            out[key] = std::move(value);
        }
        return out;
    }
    // Every property of an interface whose values are ints and strings,
    // in the order the object gives them (Properties.GetAll).
    std::optional<std::vector<std::pair<std::string, Value>>>
        getAll(const std::string& path, const char* iface)
    {
        sd_bus_message* raw = nullptr;
        tarnel::sd::Error e;
        // GetAll replies with the same a{sv} layout as a dictionary property, so readDictionary
        // parses both. A vector is returned to keep the object's order.
        const int r = sd_bus_call_method(bus_.get(), kName, path.c_str(),
                                         "org.freedesktop.DBus.Properties",
                                         "GetAll", &e, &raw, "s", iface);
        tarnel::sd::MessagePtr reply(raw);
        if (!finish(r, e))
        {
            return std::nullopt;
        }
        return readDictionary(reply.get());
    }
    // (mode, master)
    std::optional<std::pair<uint32_t, uint32_t>> redundancy()
    {
        sd_bus_message* raw = nullptr;
        tarnel::sd::Error e;
        // The property is a struct of two uint32s, read below as mode then master.
        const int r = sd_bus_get_property(bus_.get(), kName, kRoot,
                                          "xyz.openbmc.psu.control",
                                          "redundancy", &e, &raw, "(uu)");
        tarnel::sd::MessagePtr reply(raw);
        if (!finish(r, e))
        {
            return std::nullopt;
        }
        uint32_t mode = 0;
        uint32_t master = 0;
        sd_bus_message_read(reply.get(), "(uu)", &mode, &master);
        return std::make_pair(mode, master);
    }
    // 0, or the negative error of the write.
    int setRedundancy(uint32_t mode, uint32_t master)
    {
        tarnel::sd::Error e;
        const int r = sd_bus_set_property(
            bus_.get(), kName, kRoot, "xyz.openbmc.psu.control", "redundancy",
            &e, "(uu)", mode, master);
        // finish() runs only to set `error`. A non-negative r becomes 0, e.g. 1 gives 0 and -13
        // stays -13.
        finish(r, e);
        return r < 0 ? r : 0;
    }
    // The index, or nullopt with the error name in `error`.
    std::optional<uint32_t> getIndex(int32_t bus, int32_t addr)
    {
        sd_bus_message* raw = nullptr;
        tarnel::sd::Error e;
        const int r =
            sd_bus_call_method(bus_.get(), kName, kRoot, "xyz.openbmc.psu.info",
                               "GetIndex", &e, &raw, "ii", bus, addr);
        tarnel::sd::MessagePtr reply(raw);
        if (!finish(r, e))
        {
            return std::nullopt;
        }
        uint32_t index = 0;
        sd_bus_message_read(reply.get(), "u", &index);
        return index;
    }

    // The D-Bus error name of the latest call, or empty after a success or an unnamed failure.
    std::string error;
    std::vector<std::string> keys; // of the last dict()

    static constexpr const char* kName = "xyz.openbmc.PSU.Manager";
    static constexpr const char* kRoot = "/xyz/openbmc/psu";

private:
    // An a{sv} of int and string values, in its order.
    static std::vector<std::pair<std::string, Value>>
        readDictionary(sd_bus_message* reply)
    {
        std::vector<std::pair<std::string, Value>> out;
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        // Entering a dict entry returns 0 once the array is exhausted, which ends the loop.
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0)
        {
            const char* key = nullptr;
            sd_bus_message_read(reply, "s", &key);
            char type = 0;
            const char* contents = nullptr;
            // Peeking gives the variant's contents signature. "i" is read as an int32, and every
            // other signature is read as a string.
            sd_bus_message_peek_type(reply, &type, &contents);
            if (std::string(contents) == "i")
            {
                int32_t v = 0;
                sd_bus_message_read(reply, "v", "i", &v);
                out.emplace_back(key, v);
            }
            else
            {
                const char* s = nullptr;
                sd_bus_message_read(reply, "v", "s", &s);
                // The read string points into the message, so it is copied before the reply is
                // freed.
                out.emplace_back(key, std::string(s));
            }
            sd_bus_message_exit_container(reply);
        }
        return out;
    }

    bool finish(int r, const sd_bus_error& e)
    {
        // A failure without an error name still leaves `error` empty, so the return value, not
        // `error`, signals failure.
        error = r < 0 && e.name != nullptr ? e.name : "";
        return r >= 0;
    }

    testbench::BusClient bus_;
};

} // namespace powerunit::test
