/*
 * Implements the behaviour every simulated device shares: strict number parsing for the JSON
 * readers, the common configuration keys, the address phase with injected faults, PEC checks on
 * writes, PEC bytes on reads, and padding of read replies. The adapter calls begin() once per
 * transaction, then receiveSmbus() or receiveRaw() for each write message and transmit() for each
 * read. When a read carries PEC it then calls replyPec(). begin() resets the corrupt-PEC flag, so
 * a "badpec" fault lasts only for the transaction that used it. Derived kinds supply onWrite() and
 * onRead().
 */
#include "device.hpp"

#include "pec.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>

namespace hwsim
{

// Base 0 in stoul takes "0x1F" as 31, "31" as 31 and a leading 0 as octal. The whole string must
// be used, so "12ab" is rejected. Negative or fractional JSON numbers are not unsigned and fall to
// the error branch.
unsigned long jsonNumber(const nlohmann::json& value, unsigned long max,
                         const char* what)
{
    unsigned long number = 0;
    if (value.is_number_unsigned())
    {
        number = value.get<unsigned long>();
    }
    else if (value.is_string())
    {
        const auto text = value.get<std::string>();
        std::size_t used = 0;
        try
        {
            number = std::stoul(text, &used, 0);
        }
        catch (const std::exception&)
        {
            // stoul throws when there are no digits or the value overflows. Setting used to 0
            // makes the check below reject the string.
            used = 0;
        }
        // An empty string leaves used at 0, which equals its size, so only the empty() test
        // rejects it.
        if (text.empty() || used != text.size())
        {
            throw std::runtime_error(std::string("bad ") + what + ": " + text);
        }
    }
    else
    {
        throw std::runtime_error(std::string("bad ") + what + ": " +
                                 value.dump());
    }
    // The bound is inclusive: with max 0xFF, 255 passes and 256 throws.
    if (number > max)
    {
        throw std::runtime_error(std::string(what) +
                                 " out of range: " + value.dump());
    }
    return number;
}

namespace
{

PecMode pecModeOf(const nlohmann::json& value)
{
    // A value that is not a string becomes "", which matches no mode, so the error shows the raw
    // JSON.
    const auto text = value.is_string() ? value.get<std::string>() : "";
    if (text == "supported")
    {
        return PecMode::Supported;
    }
    if (text == "required")
    {
        return PecMode::Required;
    }
    if (text == "none")
    {
        return PecMode::None;
    }
    throw std::runtime_error("bad pec mode: " + value.dump());
}

int faultErrorOf(const std::string& name)
{
    if (name == "none")
    {
        return 0;
    }
    if (name == "nack")
    {
        return ENXIO;
    }
    if (name == "io")
    {
        return EIO;
    }
    if (name == "timeout")
    {
        return ETIMEDOUT;
    }
    if (name == "busy")
    {
        return EAGAIN;
    }
    if (name == "badpec")
    {
        return EBADMSG;
    }
    throw std::runtime_error("bad fault: " + name);
}

} // namespace

void Device::configure(const nlohmann::json& patch)
{
    if (patch.contains("present"))
    {
        present_ = patch.at("present").get<bool>();
    }
    if (patch.contains("driverBound"))
    {
        driverBound_ = patch.at("driverBound").get<bool>();
    }
    if (patch.contains("pec"))
    {
        pecMode_ = pecModeOf(patch.at("pec"));
    }
    if (patch.contains("fail"))
    {
        const auto& fail = patch.at("fail");
        const auto name = fail.is_string()
                              ? fail.get<std::string>()
                              : fail.at("error").get<std::string>();
        // {"error":"io","count":2} fails the next two transactions with EIO. A bare string, or a
        // count of 0 or less, gives -1, which lasts until the next "fail" patch.
        const int count = fail.is_object() ? fail.value("count", 0) : 0;
        faultError_ = faultErrorOf(name);
        faultLeft_ = count > 0 ? count : -1;
    }
}

Status Device::begin()
{
    corruptPec_ = false;
    // Absence wins over any injected fault and uses up none of its count.
    if (!present_)
    {
        return ENXIO;
    }
    // faultLeft_ is 0 both when no count was ever set and when a limited fault has run out.
    if (faultError_ == 0 || faultLeft_ == 0)
    {
        return 0;
    }
    if (faultLeft_ > 0)
    {
        --faultLeft_;
    }
    // A badpec fault lets the transaction go ahead but marks the reply PEC to be spoiled.
    if (faultError_ == EBADMSG)
    {
        corruptPec_ = true;
        return 0;
    }
    return faultError_;
}

Status Device::receiveSmbus(std::span<const std::uint8_t> bytes, bool withPec)
{
    return checkedWrite(bytes, withPec);
}

Status Device::receiveRaw(std::span<const std::uint8_t> bytes)
{
    // A single-byte write (command only) is never taken as carrying a PEC, even when PEC is
    // required.
    return checkedWrite(bytes,
                        pecMode_ == PecMode::Required && bytes.size() > 1);
}

Status Device::checkedWrite(std::span<const std::uint8_t> bytes, bool withPec)
{
    if (withPec && pecMode_ != PecMode::None)
    {
        if (bytes.size() < 2)
        {
            return EIO;
        }
        // The PEC covers the address byte with the write bit clear, e.g. address 0x58 with bytes
        // {0x01, p} checks p against pecOf({0xB0, 0x01}).
        Bytes frame{static_cast<std::uint8_t>(address_ << 1)};
        frame.insert(frame.end(), bytes.begin(), bytes.end() - 1);
        if (pecOf(frame) != bytes.back())
        {
            return EIO; // the device does not acknowledge a bad PEC
        }
        return onWrite(bytes.first(bytes.size() - 1));
    }
    // A PEC-requiring device refuses an unchecked multi-byte write. A device in mode None that is
    // sent a PEC passes it to onWrite() as data.
    if (pecMode_ == PecMode::Required && bytes.size() > 1)
    {
        return EIO;
    }
    return onWrite(bytes);
}

Status Device::transmit(std::size_t count, Bytes& out)
{
    out.clear();
    const Status status = onRead(count, out);
    if (status != 0)
    {
        return status;
    }
    // Short replies are padded and long ones are cut, e.g. two bytes {a, b} for count 4 become {a,
    // b, 0xFF, 0xFF}. On error, `out` keeps whatever onRead() left in it.
    out.resize(count, 0xFF);
    return 0;
}

std::uint8_t Device::replyPec(std::span<const std::uint8_t> frame) const
{
    const std::uint8_t good = pecOf(frame);
    if (pecMode_ == PecMode::None || corruptPec_)
    {
        // XOR with a nonzero constant always changes the byte, so the reader's PEC check fails.
        return static_cast<std::uint8_t>(good ^ 0xA5);
    }
    return good;
}

Status Device::quick(bool /*read*/)
{
    // Absence and faults are already reported by begin(), so a quick command that gets this far is
    // acknowledged.
    return 0;
}

} // namespace hwsim
