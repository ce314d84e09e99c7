// The LAN+, IPMB and serial roads: one request through the IPMI interface
// layer.
#include "ipmi_intf.hpp"
#include "tarnel/base_func.h"
#include "tarnel/ipmi.h"
#include "tarnel/log.h"
#include "tarnel/root_path.h"

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

using tarnel::ipmi::Addressing;
using tarnel::ipmi::Interface;
using tarnel::ipmi::Session;

namespace
{

// Used as both own and target address on the LAN+ road, and as the own address on the IPMB and
// serial roads.
constexpr uint8_t kBmcAddress = 0x20;
constexpr int kAdministrator = 4;
constexpr int kRetries = 1;
constexpr int kLookupBit = 0x10;
constexpr char kSolEscape = '~';
constexpr int kCipherSuite = 3;

// Everything send needs for one road. openFirst asks exchange to open the interface before
// sending; only the LAN+ road sets it.
struct Road
{
    const char* interfaceName;
    Session session;
    Addressing addressing;
    bool openFirst = false;
};

// The caller's arguments, passed unchanged from the C entry points to exchange.
struct Call
{
    uint8_t netfn;
    uint8_t cmd;
    const uint8_t* data;
    unsigned dataLen;
    uint8_t* cc;
    uint8_t* rsp;
    int* rspLen;
};

// Sends the request on an interface that is loaded and configured.
int exchange(Interface& intf, bool openFirst, const Call& call)
{
    if (openFirst)
    {
        int r = intf.open();
        if (r < 0)
        {
            return r;
        }
    }
    tarnel::ipmi::Request request;
    // Only the low six bits of netfn are kept, so 0x46 goes out as 0x06.
    request.netfn = call.netfn & 0x3f;
    request.lun = 0;
    request.cmd = call.cmd;
    request.data = call.data;
    request.length = static_cast<uint16_t>(call.dataLen);
    std::optional<tarnel::ipmi::Response> response = intf.sendRecv(request);
    if (!response)
    {
        // No response gives -1 and leaves *cc untouched.
        return -1;
    }
    if (call.cc != nullptr)
    {
        *call.cc = response->completionCode;
    }
    // Without an output buffer the data is dropped, and *rspLen is neither read nor written.
    if (call.rsp == nullptr)
    {
        return 0;
    }
    if (call.rspLen == nullptr)
    {
        // A buffer with no capacity given is accepted only for an empty response.
        return response->length == 0 ? 0 : -1;
    }
    const int capacity = *call.rspLen;
    // Example: a capacity of 4 and a 6-byte response give -1, with *cc already set and rsp
    // untouched.
    if (response->length > capacity)
    {
        TARNEL_LOG("Output buffer too small, rsp len: %u, "
                   "output_len: %u.\n",
                   static_cast<unsigned>(response->length),
                   static_cast<unsigned>(capacity));
        return -1;
    }
    *call.rspLen = response->length;
    if (response->length > 0)
    {
        std::memcpy(call.rsp, response->data,
                    static_cast<size_t>(response->length));
    }
    return 0;
}

// Runs logInit, the length check, load, configure, exchange, logHalt, cleanup and close in that
// order. Every return after logInit passes through logHalt.
int send(const Road& road, const Call& call)
{
    tarnel::ipmi::logInit();
    // The length must stay below IPMI_MAX_REQUEST_DATA, and a null data pointer is allowed only
    // with zero length.
    if (call.dataLen >= IPMI_MAX_REQUEST_DATA ||
        (call.data == nullptr && call.dataLen > 0))
    {
        TARNEL_LOG("Input parameter length too long.\n");
        tarnel::ipmi::logHalt();
        return -1;
    }
    std::string error;
    std::unique_ptr<Interface> intf =
        tarnel::ipmi::loadInterface(road.interfaceName, error);
    if (!intf)
    {
        TARNEL_LOG("ipmi_intf_load lan failed. %s\n", error.c_str());
        tarnel::ipmi::logHalt();
        return -1;
    }
    intf->configure(road.session, road.addressing);
    // The result is kept so that teardown runs even when the open or exchange fails.
    int result = exchange(*intf, road.openFirst, call);
    tarnel::ipmi::logHalt();
    intf->cleanup();
    intf->close();
    return result;
}

// A device name goes into the lock path: it must not climb out of the
// lock directory.
bool validDevice(std::string_view device)
{
    // Splits the name on '/' and rejects any component equal to "..". For example, "tty/../x"
    // fails and "ttyS0" passes.
    if (device.empty())
    {
        return false;
    }
    std::size_t start = 0;
    // Looping while start equals the size also checks the empty component after a trailing slash;
    // the loop ends when start passes the size by one.
    while (start <= device.size())
    {
        std::size_t end = device.find('/', start);
        if (end == std::string_view::npos)
        {
            end = device.size();
        }
        if (device.substr(start, end - start) == "..")
        {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Holds the device's lock file for the life of the object.
class SerialLock
{
public:
    // A negative descriptor from file_sem_take means the lock was not taken, and held() reports
    // that.
    explicit SerialLock(const std::string& path) :
        fd_(file_sem_take(path.c_str(), 0))
    {}
    ~SerialLock()
    {
        if (fd_ >= 0)
        {
            file_sem_give(fd_);
        }
    }
    // Not copyable, so the lock is given back exactly once.
    SerialLock(const SerialLock&) = delete;
    SerialLock& operator=(const SerialLock&) = delete;

    bool held() const
    {
        return fd_ >= 0;
    }

private:
    int fd_;
};

} // namespace

extern "C" TARNEL_API int ipmi_lan_send(const char* host, const char* user,
                                        const char* password, uint8_t netfn,
                                        uint8_t cmd, const uint8_t* data,
                                        unsigned data_len, uint8_t* cc,
                                        uint8_t* rsp, int* rsp_len)
{
    if (host == nullptr)
    {
        return -1;
    }
    // LAN+ is the only road that opens a session before sending.
    Road road{"lanplus", {}, {}, true};
    road.session.hostname = host;
    if (user != nullptr)
    {
        road.session.username = user;
    }
    if (password != nullptr)
    {
        road.session.password = password;
    }
    road.session.privilegeLevel = kAdministrator;
    road.session.retry = kRetries;
    road.session.lookupBit = kLookupBit;
    road.session.solEscapeChar = kSolEscape;
    road.session.cipherSuiteId = kCipherSuite;
    road.addressing.ownAddress = kBmcAddress;
    road.addressing.targetAddress = kBmcAddress;
    return send(road, {netfn, cmd, data, data_len, cc, rsp, rsp_len});
}

extern "C" TARNEL_API int ipmi_ipmb_send(uint8_t target_channel,
                                         uint32_t target_addr, uint8_t netfn,
                                         uint8_t cmd, const uint8_t* data,
                                         unsigned data_len, uint8_t* cc,
                                         uint8_t* rsp, int* rsp_len)
{
    Road road{"ipmb_dbus", {}, {}, false};
    road.session.retry = kRetries;
    road.session.privilegeLevel = kAdministrator;
    road.session.lookupBit = kLookupBit;
    road.addressing.ownAddress = kBmcAddress;
    road.addressing.targetAddress = target_addr;
    road.addressing.targetChannel = target_channel;
    return send(road, {netfn, cmd, data, data_len, cc, rsp, rsp_len});
}

extern "C" TARNEL_API int
    ipmi_serial_send(const char* intf_name, const char* device, unsigned baud,
                     int flag, uint8_t netfn, uint8_t cmd, const uint8_t* data,
                     unsigned data_len, uint8_t* cc, uint8_t* rsp, int* rsp_len)
{
    if (intf_name == nullptr || device == nullptr || !validDevice(device))
    {
        TARNEL_LOG("Invalid serial device %s.\n",
                   device != nullptr ? device : "(null)");
        return -1;
    }
    // The lock lives until this function returns, so it covers the whole load, exchange and
    // teardown in send.
    SerialLock lock(
        tarnel::rootPath(std::string(IPMI_SERIAL_LOCK_DIR "/") + device));
    if (!lock.held())
    {
        return -1;
    }
    Road road{intf_name, {}, {}, false};
    road.session.retry = kRetries;
    // The device file is "device:baud", with ":s" added when flag is non-zero. For example,
    // "ttyS1", 115200 and flag 1 give "ttyS1:115200:s".
    road.addressing.deviceFile = std::string(device) + ":" +
                                 std::to_string(baud) + (flag != 0 ? ":s" : "");
    road.addressing.ownAddress = kBmcAddress;
    return send(road, {netfn, cmd, data, data_len, cc, rsp, rsp_len});
}
