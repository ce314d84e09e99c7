// A D-Bus service written straight on sd-bus, for what the platform
// stand-ins do not do (a reply of the wrong type, a handler whose calls the
// test inspects): its own connection to the test's bus, served from a
// thread of its own while the object lives.
//
//   testbench::RawServer host("xyz.openbmc_project.Ipmi.Host",
//                             [this](sd_bus* bus) {
//                                 return sd_bus_add_object_vtable(
//                                     bus, nullptr, path, iface, vtable, this);
//                             });
//
// `setup` adds the objects before the name is requested and the thread
// starts, so they answer as soon as a client can see the name. The handlers
// run on the server's thread: what they share with the test needs a lock,
// and a class that hands itself to them declares its RawServer after that
// state, so the thread stops before the state goes.
#pragma once

#include "tarnel/sdbus_handles.hpp"

#include <functional>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>

namespace testbench
{

class RawServer
{
public:
    // `setup` returns a negative errno on failure. Throws std::runtime_error
    // when the connection, `setup` or the name fails.
    RawServer(const std::string& service,
              const std::function<int(sd_bus*)>& setup);
    // Stops the thread, then closes the connection (the name goes with it).
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

private:
    void serve();

    tarnel::sd::BusPtr bus_;
    int stopFd_ = -1; // an eventfd that ends serve()
    std::thread thread_;
};

} // namespace testbench
