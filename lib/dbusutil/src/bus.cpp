#include "tarnel/dbus/bus.hpp"

#include <iostream>
#include <sdbus-c++/Error.h>

namespace tarnel::dbus
{

std::unique_ptr<sdbus::IConnection> systemBus()
{
    return sdbus::createSystemBusConnection();
}

bool requestName(sdbus::IConnection& bus, const std::string& name)
{
    try
    {
        bus.requestName(name);
        return true;
    }
    catch (const sdbus::Error& e)
    {
        std::cerr << "requestName: " << name << ": " << e.what() << "\n";
        return false;
    }
}

} // namespace tarnel::dbus
