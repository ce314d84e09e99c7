// A plain sd-bus connection to the test's bus (DBUS_SYSTEM_BUS_ADDRESS,
// set by PrivateBus) for test-side clients of a daemon: property reads and
// writes and method calls that throw BusError on an error answer.
//
//   testbench::BusClient bus;
//   auto mode = bus.getString(service, path, iface, "fanMode");
//   bus.set(service, path, iface, "fanMode", "s", "manuAlls:40");
//   uint32_t cap =
//       bus.getTrivial<uint32_t>(service, path, iface, "IdlCap", 'u');
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>

namespace testbench
{

// A D-Bus error answer.
struct BusError : std::runtime_error
{
    BusError(const std::string& name, const std::string& message) :
        std::runtime_error(name + ": " + message), name(name)
    {}
    std::string name;
};

class BusClient
{
public:
    BusClient()
    {
        if (sd_bus_open_system(&bus_) < 0)
        {
            throw std::runtime_error("no system bus");
        }
    }
    ~BusClient()
    {
        sd_bus_flush_close_unref(bus_);
    }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    sd_bus* get() const
    {
        return bus_;
    }

    // Throws BusError when `r` is negative; frees `error` either way.
    static void check(int r, sd_bus_error& error)
    {
        if (r < 0)
        {
            BusError e(error.name ? error.name : "error",
                       error.message ? error.message : "");
            sd_bus_error_free(&error);
            throw e;
        }
        sd_bus_error_free(&error);
    }

    std::string getString(const char* service, const std::string& path,
                          const char* iface, const char* property)
    {
        char* value = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_get_property_string(bus_, service, path.c_str(), iface,
                                           property, &error, &value);
        check(r, error);
        std::string out = value;
        free(value);
        return out;
    }

    // A property of a fixed-size type: `type` is its D-Bus type character
    // ('b' reads into an int).
    template <typename T>
    T getTrivial(const char* service, const std::string& path,
                 const char* iface, const char* property, char type)
    {
        T value{};
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_get_property_trivial(bus_, service, path.c_str(), iface,
                                            property, &error, type, &value);
        check(r, error);
        return value;
    }

    // `signature` and `value` as for sd_bus_set_property().
    template <typename... Args>
    void set(const char* service, const std::string& path, const char* iface,
             const char* property, const char* signature, Args... value)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_set_property(bus_, service, path.c_str(), iface,
                                    property, &error, signature, value...);
        check(r, error);
    }

    // Sends the method call `m` (and releases it); returns the reply, which
    // the caller unreferences.
    sd_bus_message* call(sd_bus_message* m)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call(bus_, m, 0, &error, &reply);
        sd_bus_message_unref(m);
        check(r, error);
        return reply;
    }

    // Dispatches what has arrived (the signals of matches added on get()).
    void process()
    {
        while (sd_bus_process(bus_, nullptr) > 0)
        {}
    }

private:
    sd_bus* bus_ = nullptr;
};

} // namespace testbench
