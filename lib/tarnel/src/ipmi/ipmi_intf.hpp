// The IPMI interface layer: what the LAN+, IPMB and serial roads need of an
// IPMI interface library. On the target it is ipmitool's libipmiintf and
// libipmitool (ipmi_intf_ipmitool.cpp, meson option "ipmitool"); elsewhere
// a stand-in answers from a JSON description (ipmi_intf_stub.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnel::ipmi
{

// Session settings of an interface, applied before it is opened. Unset
// fields keep the library's defaults.
struct Session
{
    std::optional<std::string> hostname;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<int> privilegeLevel;
    std::optional<int> retry;
    std::optional<int> lookupBit;
    std::optional<char> solEscapeChar;
    std::optional<int> cipherSuiteId;
};

// Addressing of the interface object.
struct Addressing
{
    std::uint8_t ownAddress = 0;
    std::uint32_t targetAddress = 0;
    std::uint8_t targetLun = 0;
    std::uint8_t targetChannel = 0;
    std::optional<std::string> deviceFile;
};

struct Request
{
    std::uint8_t netfn = 0; // 6 bits
    std::uint8_t lun = 0;
    std::uint8_t cmd = 0;
    const std::uint8_t* data = nullptr;
    std::uint16_t length = 0;
};

// A response; `data` stays valid until the next call on the interface.
struct Response
{
    std::uint8_t completionCode = 0;
    const std::uint8_t* data = nullptr;
    int length = 0;
};

class Interface
{
public:
    virtual ~Interface() = default;

    virtual void configure(const Session& session,
                           const Addressing& addressing) = 0;
    // 0 or the library's negative result.
    virtual int open() = 0;
    // nullopt when no response came.
    virtual std::optional<Response> sendRecv(const Request& request) = 0;
    // The library's clean-up of the interface, then its close.
    virtual void cleanup() = 0;
    virtual void close() = 0;
};

// The library's logging: started silent before a request, halted after.
void logInit();
void logHalt();

// Loads an interface by name ("lanplus", "ipmb_dbus", a serial one...);
// nullptr with `error` set when there is none.
std::unique_ptr<Interface> loadInterface(const std::string& name,
                                         std::string& error);

} // namespace tarnel::ipmi
