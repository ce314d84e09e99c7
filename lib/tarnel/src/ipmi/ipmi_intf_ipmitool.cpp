// The IPMI interface layer over ipmitool's libipmiintf and libipmitool, for
// the target build (meson option "ipmitool").
#include "ipmi_intf.hpp"

// The ipmitool headers are C, so they are included with C linkage.
extern "C"
{
#include <ipmitool/ipmi_intf.h>
#include <ipmitool/log.h>
}

#include <cerrno>
#include <cstring>

namespace tarnel::ipmi
{

namespace
{

// Adapts a loaded ipmitool interface to Interface. The destructor frees nothing, so teardown is
// the caller's cleanup followed by close.
class IpmitoolInterface : public Interface
{
public:
    explicit IpmitoolInterface(struct ipmi_intf* intf) : intf_(intf)
    {}

    void configure(const Session& s, const Addressing& a) override
    {
        // The setters copy what they are given.
        if (s.hostname)
        {
            ipmi_intf_session_set_hostname(
                intf_, const_cast<char*>(s.hostname->c_str()));
        }
        if (s.username)
        {
            ipmi_intf_session_set_username(
                intf_, const_cast<char*>(s.username->c_str()));
        }
        if (s.password)
        {
            ipmi_intf_session_set_password(
                intf_, const_cast<char*>(s.password->c_str()));
        }
        if (s.privilegeLevel)
        {
            ipmi_intf_session_set_privlvl(
                intf_, static_cast<uint8_t>(*s.privilegeLevel));
        }
        if (s.retry)
        {
            ipmi_intf_session_set_retry(intf_, *s.retry);
        }
        if (s.lookupBit)
        {
            ipmi_intf_session_set_lookupbit(intf_,
                                            static_cast<uint8_t>(*s.lookupBit));
        }
        if (s.solEscapeChar)
        {
            ipmi_intf_session_set_sol_escape_char(intf_, *s.solEscapeChar);
        }
        if (s.cipherSuiteId)
        {
            ipmi_intf_session_set_cipher_suite_id(
                intf_, static_cast<uint8_t>(*s.cipherSuiteId));
        }
        // Addressing is written straight into the library's struct on every configure, whether or
        // not the fields were set before.
        intf_->my_addr = a.ownAddress;
        intf_->target_addr = a.targetAddress;
        intf_->target_lun = a.targetLun;
        intf_->target_channel = a.targetChannel;
        if (a.deviceFile)
        {
            // devfile points into this member copy, so the text stays alive as long as this object
            // and not just the caller's Addressing.
            deviceFile_ = *a.deviceFile;
            intf_->devfile = deviceFile_.data();
        }
    }

    int open() override
    {
        // An interface without an open hook counts as opened.
        return intf_->open != nullptr ? intf_->open(intf_) : 0;
    }

    std::optional<Response> sendRecv(const Request& request) override
    {
        struct ipmi_rq rq;
        // Zeroed first so that every request field not set below is 0.
        std::memset(&rq, 0, sizeof(rq));
        rq.msg.netfn = request.netfn;
        rq.msg.lun = request.lun;
        rq.msg.cmd = request.cmd;
        rq.msg.data = const_cast<uint8_t*>(request.data);
        rq.msg.data_len = request.length;
        struct ipmi_rs* rs = intf_->sendrecv(intf_, &rq);
        if (rs == nullptr)
        {
            return std::nullopt;
        }
        // The data still points into the library's response buffer, which the Response contract
        // says is valid only until the next call.
        return Response{rs->ccode, rs->data, rs->data_len};
    }

    void cleanup() override
    {
        ipmi_cleanup(intf_);
    }

    void close() override
    {
        // Close runs only when the library marks the interface opened and provides a close hook.
        if (intf_->opened > 0 && intf_->close != nullptr)
        {
            intf_->close(intf_);
        }
    }

private:
    struct ipmi_intf* intf_;
    std::string deviceFile_;
};

} // namespace

void logInit()
{
    log_init(nullptr, 0, -10);
}

void logHalt()
{
    log_halt();
}

std::unique_ptr<Interface> loadInterface(const std::string& name,
                                         std::string& error)
{
    struct ipmi_intf* intf = ipmi_intf_load(const_cast<char*>(name.c_str()));
    if (intf == nullptr)
    {
        // The errno left by the failed load, turned into text for the caller's log.
        error = std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<IpmitoolInterface>(intf);
}

} // namespace tarnel::ipmi
