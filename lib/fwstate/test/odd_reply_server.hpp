// A service that answers every method call on one object with a plain
// string instead of what the caller expects (for a Properties.Get, a reply
// that is no variant), served from a thread of its own.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>
#include <systemd/sd-bus.h>
#include <thread>

namespace fwstate_test
{

class OddReplyServer
{
public:
    OddReplyServer(const std::string& service, const std::string& path)
    {
        if (sd_bus_open_system(&bus_) < 0 ||
            sd_bus_add_object(bus_, nullptr, path.c_str(),
                              &OddReplyServer::answer, nullptr) < 0 ||
            sd_bus_request_name(bus_, service.c_str(), 0) < 0)
        {
            sd_bus_flush_close_unref(bus_);
            throw std::runtime_error("cannot serve " + service);
        }
        thread_ = std::thread([this] {
            while (!stop_)
            {
                if (sd_bus_process(bus_, nullptr) == 0)
                {
                    sd_bus_wait(bus_, 100000);
                }
            }
        });
    }
    ~OddReplyServer()
    {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }
    OddReplyServer(const OddReplyServer&) = delete;
    OddReplyServer& operator=(const OddReplyServer&) = delete;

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

    sd_bus* bus_ = nullptr;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

} // namespace fwstate_test
