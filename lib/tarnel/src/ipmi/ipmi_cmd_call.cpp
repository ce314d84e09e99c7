// The D-Bus road: one request to the BMC's own IPMI host daemon.
#include "tarnel/ipmi.h"
#include "tarnel/log.h"
#include "tarnel/sd_unread.hpp"
#include "tarnel/sdbus_handles.hpp"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace
{

constexpr const char* kService = "xyz.openbmc_project.Ipmi.Host";
constexpr const char* kObject = "/xyz/openbmc_project/Ipmi";
constexpr const char* kInterface = "xyz.openbmc_project.Ipmi.Server";
constexpr const char* kMethod = "execute";
// Three seconds, in the microseconds that sd_bus_call takes; used by both default-timeout entry
// points.
constexpr uint64_t kDefaultTimeoutUs = 3000000;
constexpr uint8_t kLun = 0;
constexpr uint32_t kUserId = 0;
// Sent in the options dictionary of every request, together with kUserId.
constexpr uint32_t kPrivilege = 4;

// The library's own system bus, opened on first use; opened again when the
// connection was lost. No loop processes it: what others address to it
// while a call waits is dropped after the call.
sd_bus* ownBus = nullptr;

// Fills *request as netfn, LUN and cmd bytes, then the request bytes as an array, then an {sv}
// options dictionary. On a failed step it returns the negative sd-bus result, and *request may
// already hold a partly built message that the caller must release.
int buildRequest(sd_bus* bus, sd_bus_message** request, uint8_t netfn,
                 uint8_t cmd, const uint8_t* req, int req_len)
{
    int r = sd_bus_message_new_method_call(bus, request, kService, kObject,
                                           kInterface, kMethod);
    if (r < 0)
    {
        TARNEL_LOG("Create request message failed, %d\n", r);
        return r;
    }
    r = sd_bus_message_append(*request, "yyy", netfn, kLun, cmd);
    if (r < 0)
    {
        TARNEL_LOG("Add netFn %u, lun %u, cmd %u failed, %d\n", netfn, kLun,
                   cmd, r);
        return r;
    }
    // A null req is allowed when req_len is 0. This gives append_array a valid address, from which
    // zero bytes are copied.
    static const uint8_t none = 0;
    r = sd_bus_message_append_array(*request, 'y', req_len > 0 ? req : &none,
                                    static_cast<size_t>(req_len));
    if (r < 0)
    {
        TARNEL_LOG("Add para(%d) failed, %d\n", req_len, r);
        return r;
    }
    r = sd_bus_message_open_container(*request, 'a', "{sv}");
    if (r < 0)
    {
        TARNEL_LOG("Create input parameter container failed, %d\n", r);
        return r;
    }
    // Each pair becomes one dictionary entry whose variant holds a 32-bit unsigned value.
    for (const auto& [key, value] :
         {std::pair{"userId", kUserId}, std::pair{"privilege", kPrivilege}})
    {
        r = sd_bus_message_append(*request, "{sv}", key, "u", value);
        if (r < 0)
        {
            TARNEL_LOG("Add options %s(%s) %d failed\n", key, "u", value);
            return r;
        }
    }
    r = sd_bus_message_close_container(*request);
    if (r < 0)
    {
        TARNEL_LOG("Close input parameter container failed, %d\n", r);
    }
    return r;
}

} // namespace

extern "C"
{
TARNEL_API int verbose = 0;
TARNEL_API int csv_output = 0;
}

// Returns -EINVAL for bad arguments, a negative sd-bus result for a failed build, call or parse,
// -1 when the caller's buffer is too small, and 0 otherwise. *rsp_len is the buffer capacity on
// entry and the data length on success. Example: a 5-byte reply with *rsp_len 4 returns -1, with
// *cc already set and rsp untouched.
extern "C" TARNEL_API int ipmi_cmd_call_ext(sd_bus* bus, uint64_t timeout_usec,
                                            uint8_t netfn, uint8_t cmd,
                                            const uint8_t* req, int req_len,
                                            uint8_t* cc, uint8_t* rsp,
                                            int* rsp_len)
{
    if (bus == nullptr || cc == nullptr || req_len < 0 ||
        (req == nullptr && req_len > 0))
    {
        return -EINVAL;
    }
    sd_bus_message* rawRequest = nullptr;
    int r = buildRequest(bus, &rawRequest, netfn, cmd, req, req_len);
    // Wrapped before the result is checked, so a message left behind by a failed build is still
    // released.
    tarnel::sd::MessagePtr request(rawRequest);
    if (r < 0)
    {
        return r;
    }

    tarnel::sd::Error error;
    sd_bus_message* rawReply = nullptr;
    // Blocks for up to timeout_usec. On failure, error carries a name and message, and rawReply
    // stays null.
    r = sd_bus_call(bus, request.get(), timeout_usec, &error, &rawReply);
    tarnel::sd::MessagePtr reply(rawReply);
    if (r < 0)
    {
        TARNEL_LOG("Send netFn %u Cmd %u failed. error.name: %s, "
                   "error.message: %s\n",
                   netfn, cmd, error.name != nullptr ? error.name : "",
                   error.message != nullptr ? error.message : "");
        return r;
    }

    // The reply is one struct: netfn, LUN, cmd and completion code as bytes, then the data as a
    // byte array.
    r = sd_bus_message_enter_container(reply.get(), 'r', "yyyyay");
    if (r < 0)
    {
        TARNEL_LOG("Enter reply message container failed, %d\n", r);
        return r;
    }
    uint8_t rspNetfn = 0;
    uint8_t rspLun = 0;
    uint8_t rspCmd = 0;
    uint8_t completion = 0;
    r = sd_bus_message_read(reply.get(), "yyyy", &rspNetfn, &rspLun, &rspCmd,
                            &completion);
    if (r < 0)
    {
        TARNEL_LOG("Read reply message header failed, %d.\n", r);
        return r;
    }
    const void* data = nullptr;
    size_t size = 0;
    // data points into the reply message, which is freed when reply goes out of scope, so it is
    // copied before returning.
    r = sd_bus_message_read_array(reply.get(), 'y', &data, &size);
    if (r < 0)
    {
        TARNEL_LOG("Read reply message body failed, %d.\n", r);
        return r;
    }
    r = sd_bus_message_exit_container(reply.get());
    if (r < 0)
    {
        TARNEL_LOG("Exit reply message container failed, %d.\n", r);
        return r;
    }

    *cc = completion;
    // An empty reply succeeds even without an output buffer; only the length is reported, as 0.
    if (size == 0)
    {
        if (rsp_len != nullptr)
        {
            *rsp_len = 0;
        }
        return 0;
    }
    // A non-empty reply needs rsp and a non-negative capacity at least its size; otherwise nothing
    // is copied.
    if (rsp == nullptr || rsp_len == nullptr || *rsp_len < 0 ||
        size > static_cast<size_t>(*rsp_len))
    {
        TARNEL_LOG("Buffer not enough.\n");
        return -1;
    }
    std::memcpy(rsp, data, size);
    *rsp_len = static_cast<int>(size);
    return 0;
}

// Same as ipmi_cmd_call_ext on the caller's bus, with the three-second default.
extern "C" TARNEL_API int ipmi_cmd_call_with_dbus(sd_bus* bus, uint8_t netfn,
                                                  uint8_t cmd,
                                                  const uint8_t* req,
                                                  int req_len, uint8_t* cc,
                                                  uint8_t* rsp, int* rsp_len)
{
    return ipmi_cmd_call_ext(bus, kDefaultTimeoutUs, netfn, cmd, req, req_len,
                             cc, rsp, rsp_len);
}

extern "C" TARNEL_API int ipmi_cmd_call_with_delay(uint64_t timeout_usec,
                                                   uint8_t netfn, uint8_t cmd,
                                                   const uint8_t* req,
                                                   int req_len, uint8_t* cc,
                                                   uint8_t* rsp, int* rsp_len)
{
    // A connection that reports closed or fails the check is flushed and dropped. The flush-close
    // call returns null, so the open below runs.
    if (ownBus != nullptr && sd_bus_is_open(ownBus) <= 0)
    {
        ownBus = sd_bus_flush_close_unref(ownBus);
    }
    if (ownBus == nullptr)
    {
        int r = sd_bus_open_system(&ownBus);
        if (r < 0)
        {
            TARNEL_LOG("Create dbus failed!\n");
            // Left null so the next call tries to open the bus again.
            ownBus = nullptr;
            return r;
        }
    }
    int r = ipmi_cmd_call_ext(ownBus, timeout_usec, netfn, cmd, req, req_len,
                              cc, rsp, rsp_len);
    // Clears whatever arrived on the shared bus during the call, since no loop reads it.
    tarnel::sd::dropUnread(ownBus);
    // Positive results are reported as 0; negative ones pass through unchanged.
    return r > 0 ? 0 : r;
}

// Uses the library's own bus and the default timeout.
extern "C" TARNEL_API int ipmi_cmd_call(uint8_t netfn, uint8_t cmd,
                                        const uint8_t* req, int req_len,
                                        uint8_t* cc, uint8_t* rsp, int* rsp_len)
{
    return ipmi_cmd_call_with_delay(kDefaultTimeoutUs, netfn, cmd, req, req_len,
                                    cc, rsp, rsp_len);
}
