// A service that answers every method call on one object with a plain
// string instead of what the caller expects (for a Properties.Get, a reply
// that is no variant), served from a thread of its own.
#pragma once

#include <cstdint>
#include <string>
#include <systemd/sd-bus.h>
#include <testbench/raw_server.hpp>

namespace fwstate_test
{

class OddReplyServer
{
public:
    OddReplyServer(const std::string& service, const std::string& path) :
        server_(service, [&path](sd_bus* bus) {
            return sd_bus_add_object(bus, nullptr, path.c_str(),
                                     &OddReplyServer::answer, nullptr);
        })
    {}

private:
    static int answer(sd_bus_message* m, void*, sd_bus_error*)
    {
        uint8_t type = 0;
        if (sd_bus_message_get_type(m, &type) < 0 ||
            type != SD_BUS_MESSAGE_METHOD_CALL)
        {
            return 0;
        }
        return sd_bus_reply_method_return(m, "s", "not a variant");
    }

    testbench::RawServer server_;
};

} // namespace fwstate_test
