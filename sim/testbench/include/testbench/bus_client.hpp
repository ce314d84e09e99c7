// A plain sd-bus connection to the test's bus (DBUS_SYSTEM_BUS_ADDRESS,
// set by PrivateBus) for test-side clients of a daemon: property reads and
// writes and method calls that throw BusError on an error answer.
//
//   testbench::BusClient bus;
//   auto mode = bus.getString(service, path, iface, "fanMode");
//   bus.set(service, path, iface, "fanMode", "s", "manuAlls:40");
//   uint32_t cap =
//       bus.getTrivial<uint32_t>(service, path, iface, "IdlCap", 'u');
//   auto m = bus.methodCall(service, path, iface, "DeleteSql");
//   sd_bus_message_append(m.get(), "s", condition);
//   auto reply = bus.call(m);
#pragma once

#include "tarnel/sdbus_handles.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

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
        sd_bus* raw = nullptr;
        if (sd_bus_open_system(&raw) < 0)
        {
            throw std::runtime_error("no system bus");
        }
        bus_.reset(raw);
    }

    sd_bus* get() const
    {
        return bus_.get();
    }

    // Throws BusError, with the texts of `error`, when `r` is negative.
    static void check(int r, const sd_bus_error& error)
    {
        if (r < 0)
        {
            throw BusError(error.name ? error.name : "error",
                           error.message ? error.message : "");
        }
    }

    std::string getString(const char* service, const std::string& path,
                          const char* iface, const char* property)
    {
        char* value = nullptr;
        tarnel::sd::Error error;
        int r = sd_bus_get_property_string(bus_.get(), service, path.c_str(),
                                           iface, property, &error, &value);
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
        tarnel::sd::Error error;
        int r =
            sd_bus_get_property_trivial(bus_.get(), service, path.c_str(),
                                        iface, property, &error, type, &value);
        check(r, error);
        return value;
    }

    // `signature` and `value` as for sd_bus_set_property().
    template <typename... Args>
    void set(const char* service, const std::string& path, const char* iface,
             const char* property, const char* signature, Args... value)
    {
        tarnel::sd::Error error;
        int r = sd_bus_set_property(bus_.get(), service, path.c_str(), iface,
                                    property, &error, signature, value...);
        check(r, error);
    }

    // A new method call, for the caller to append the arguments to.
    tarnel::sd::MessagePtr methodCall(const char* service,
                                      const std::string& path,
                                      const char* iface, const char* member)
    {
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_call(bus_.get(), &raw, service,
                                               path.c_str(), iface, member);
        if (r < 0)
        {
            throw std::runtime_error(std::string("cannot build ") + member);
        }
        return tarnel::sd::MessagePtr(raw);
    }

    // Sends the method call `m`; returns the reply.
    tarnel::sd::MessagePtr call(const tarnel::sd::MessagePtr& m)
    {
        tarnel::sd::Error error;
        sd_bus_message* reply = nullptr;
        int r = sd_bus_call(bus_.get(), m.get(), 0, &error, &reply);
        tarnel::sd::MessagePtr owned(reply);
        check(r, error);
        return owned;
    }

    // Dispatches what has arrived (the signals of matches added on get()).
    void process()
    {
        while (sd_bus_process(bus_.get(), nullptr) > 0)
        {}
    }

private:
    tarnel::sd::BusPtr bus_;
};

// A BusClient on an sd-event loop of its own, run by the test
// (sd_event_run(loop.event(), 0)): a daemon's connection as its loop sees it.
class LoopBusClient : public BusClient
{
public:
    LoopBusClient()
    {
        sd_event* raw = nullptr;
        if (sd_event_new(&raw) < 0)
        {
            throw std::runtime_error("no event loop");
        }
        event_.reset(raw);
        if (sd_bus_attach_event(get(), raw, 0) < 0)
        {
            throw std::runtime_error("bus not attached to its loop");
        }
    }
    ~LoopBusClient()
    {
        sd_bus_detach_event(get());
    }
    LoopBusClient(const LoopBusClient&) = delete;
    LoopBusClient& operator=(const LoopBusClient&) = delete;
    LoopBusClient(LoopBusClient&&) = delete;
    LoopBusClient& operator=(LoopBusClient&&) = delete;

    sd_event* event() const
    {
        return event_.get();
    }

private:
    tarnel::sd::EventPtr event_;
};

} // namespace testbench
