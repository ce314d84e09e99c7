/*
 * Simulates the Linux i2c-dev transfers (the SMBus ioctl, the I2C_RDWR ioctl, and plain read and
 * write) against the devices of a World. Each entry point first checks its arguments and returns
 * EINVAL before any device is reached. It then finds the device by bus and address, calls begin(),
 * and drives the device's receiveSmbus, receiveRaw or transmit phases. The result is an errno
 * value, 0 on success. The Transaction is filled as the transfer goes, so a failed transfer still
 * records its op and the bytes written up to that point. SmbusExchange keeps the bytes an SMBus
 * PEC covers across the write and read phases of one transaction.
 */
#include "bus_ops.hpp"

#include "pec.hpp"

#include <algorithm>
#include <cerrno>

namespace hwsim
{

namespace
{

// The kernel's limit on one plain read or write, and on one message.
constexpr std::size_t kMaxMessage = 8192;

// Both I2C block sizes share one name. Sizes this switch does not know are logged as
// "smbus_unknown" before smbusTransfer rejects them.
const char* smbusOpName(std::uint32_t size)
{
    switch (size)
    {
        case I2C_SMBUS_QUICK:
            return "smbus_quick";
        case I2C_SMBUS_BYTE:
            return "smbus_byte";
        case I2C_SMBUS_BYTE_DATA:
            return "smbus_byte_data";
        case I2C_SMBUS_WORD_DATA:
            return "smbus_word_data";
        case I2C_SMBUS_PROC_CALL:
            return "smbus_proc_call";
        case I2C_SMBUS_BLOCK_DATA:
            return "smbus_block_data";
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
        case I2C_SMBUS_I2C_BLOCK_DATA:
            return "smbus_i2c_block_data";
        case I2C_SMBUS_BLOCK_PROC_CALL:
            return "smbus_block_proc_call";
        default:
            return "smbus_unknown";
    }
}

// The highest address a 10-bit (0x3FF) or 7-bit (0x7F) message may use.
std::uint16_t addressMask(bool tenbit)
{
    return tenbit ? 0x3FF : 0x7F;
}

// One SMBus transaction on one device: the write and read phases and the
// PEC bookkeeping.
class SmbusExchange
{
public:
    // frame_ starts with the write address byte, so the PEC covers the address: address 0x58
    // starts the frame with 0xB0.
    SmbusExchange(Device& device, bool pec, Transaction& log) :
        device_(device), pec_(pec), log_(log)
    {
        frame_.push_back(static_cast<std::uint8_t>(device.address() << 1));
    }

    // A write phase; PEC is appended when `last` and PEC is on.
    Status send(Bytes bytes, bool last)
    {
        // The log and the frame get the bytes without the PEC. The device gets the PEC byte as
        // well, with a flag saying it is there.
        log_.written.insert(log_.written.end(), bytes.begin(), bytes.end());
        frame_.insert(frame_.end(), bytes.begin(), bytes.end());
        const bool withPec = pec_ && last;
        if (withPec)
        {
            bytes.push_back(pecOf(frame_));
        }
        return device_.receiveSmbus(bytes, withPec);
    }

    // The read phase: `count` bytes, of which `keep(out)` are the reply
    // (a block reply is shorter than what was asked for).
    Status receive(std::size_t count, Bytes& out, bool afterWrite,
                   Status (*keep)(Bytes&))
    {
        // With no write phase first (receive byte), the PEC covers only the read address and the
        // data. After a write, the frame continues across the repeated start.
        if (!afterWrite)
        {
            frame_.clear();
        }
        Status status = device_.transmit(count, out);
        if (status != 0)
        {
            return status;
        }
        status = keep(out);
        if (status != 0)
        {
            return status;
        }
        // The log shows the reply after keep has trimmed it, so a block read logs the count byte
        // and the data only.
        log_.read = out;
        if (pec_)
        {
            frame_.push_back(
                static_cast<std::uint8_t>((device_.address() << 1) | 1));
            frame_.insert(frame_.end(), out.begin(), out.end());
            // EBADMSG when the device's PEC for the whole frame differs from the one computed
            // here.
            if (device_.replyPec(frame_) != pecOf(frame_))
            {
                return EBADMSG;
            }
        }
        return 0;
    }

private:
    Device& device_;
    bool pec_;
    Transaction& log_;
    Bytes frame_;
};

// out[0] is the count the device sends. It must be between 1 and I2C_SMBUS_BLOCK_MAX, otherwise
// EPROTO. The reply is cut to that count plus the count byte, so a count of 4 keeps 5 bytes.
Status keepBlock(Bytes& out)
{
    const std::size_t count = out[0];
    if (count == 0 || count > I2C_SMBUS_BLOCK_MAX)
    {
        return EPROTO;
    }
    out.resize(count + 1);
    return 0;
}

// The address phase towards the descriptor's bound address.
Status addressBound(World& world, const Handle& handle, Device*& device)
{
    // The bound address is masked to 7 or 10 bits by the handle's tenbit setting. The result is
    // ENXIO when no device answers there, otherwise begin()'s status.
    device =
        world.device(handle.bus, handle.address & addressMask(handle.tenbit));
    return device == nullptr ? ENXIO : device->begin();
}

Status keepAll(Bytes&)
{
    return 0;
}

// The data bytes of an SMBus write, after the command.
Bytes writePayload(std::uint32_t size, const i2c_smbus_data& data)
{
    switch (size)
    {
        case I2C_SMBUS_BYTE_DATA:
            return {data.byte};
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL:
            return {static_cast<std::uint8_t>(data.word & 0xFF),
                    static_cast<std::uint8_t>(data.word >> 8)};
        // With block[0] = 3, an SMBus block sends 4 bytes (count and data) and an I2C block sends
        // the 3 data bytes from block[1].
        case I2C_SMBUS_BLOCK_DATA:
        case I2C_SMBUS_BLOCK_PROC_CALL:
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
        case I2C_SMBUS_I2C_BLOCK_DATA:
        {
            // SMBus blocks carry their count on the bus, I2C blocks do not.
            const bool withCount = size == I2C_SMBUS_BLOCK_DATA ||
                                   size == I2C_SMBUS_BLOCK_PROC_CALL;
            const std::span<const std::uint8_t> bytes(data.block);
            const auto payload = bytes.subspan(
                withCount ? 0 : 1, bytes[0] + (withCount ? 1U : 0U));
            return Bytes(payload.begin(), payload.end());
        }
        default: // send byte: the command alone
            return {};
    }
}

// The bytes an SMBus read phase asks for.
std::size_t replyLength(std::uint32_t size, const i2c_smbus_data& data)
{
    switch (size)
    {
        case I2C_SMBUS_BYTE:
        case I2C_SMBUS_BYTE_DATA:
            return 1;
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL:
            return 2;
        // An I2C block read asks for exactly the length the caller put in block[0], while the
        // broken variant asks for a full block. SMBus blocks ask for the count byte plus a full
        // block, and keepBlock trims the rest.
        case I2C_SMBUS_I2C_BLOCK_DATA:
            return data.block[0];
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
            return I2C_SMBUS_BLOCK_MAX;
        default:
            return I2C_SMBUS_BLOCK_MAX + 1; // count byte and data
    }
}

// Words are little-endian, low byte first. An I2C block gets its length written into block[0]
// ahead of the data. An SMBus block reply already starts with its count and is copied as it is.
void storeReply(std::uint32_t size, const Bytes& reply, i2c_smbus_data& data)
{
    switch (size)
    {
        case I2C_SMBUS_BYTE:
        case I2C_SMBUS_BYTE_DATA:
            data.byte = reply[0];
            break;
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL:
            data.word = static_cast<std::uint16_t>(reply[0] | reply[1] << 8);
            break;
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
        case I2C_SMBUS_I2C_BLOCK_DATA:
            data.block[0] = static_cast<std::uint8_t>(reply.size());
            std::copy(reply.begin(), reply.end(), data.block + 1);
            break;
        default:
            std::copy(reply.begin(), reply.end(), data.block);
            break;
    }
}

} // namespace

// The function bits reported for this adapter, including SMBus emulation over plain I2C and 10-bit
// addresses.
unsigned long adapterFunctionality()
{
    return I2C_FUNC_I2C | I2C_FUNC_10BIT_ADDR | I2C_FUNC_SMBUS_PEC |
           I2C_FUNC_SMBUS_EMUL | I2C_FUNC_SMBUS_READ_BLOCK_DATA |
           I2C_FUNC_SMBUS_BLOCK_PROC_CALL;
}

Status smbusTransfer(World& world, const Handle& handle,
                     const i2c_smbus_ioctl_data& request, Transaction& log)
{
    const std::uint32_t size = request.size;
    log.op = smbusOpName(size);
    // Sizes above I2C_SMBUS_I2C_BLOCK_DATA and directions other than read or write are rejected.
    // The op name was set first, so they are still logged.
    if (size > I2C_SMBUS_I2C_BLOCK_DATA ||
        (request.read_write != I2C_SMBUS_READ &&
         request.read_write != I2C_SMBUS_WRITE))
    {
        return EINVAL;
    }
    // The calls are a write followed by a read whatever the direction.
    const bool call =
        size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL;
    const bool read = request.read_write == I2C_SMBUS_READ && !call;
    log.dir = call ? 'x' : (read ? 'r' : 'w');
    i2c_smbus_data* data = request.data;
    // Only quick and send byte may come without data. Every other size, receive byte included,
    // reads from or writes into data.
    if (data == nullptr && size != I2C_SMBUS_QUICK &&
        !(size == I2C_SMBUS_BYTE && !read))
    {
        return EINVAL;
    }
    if (size != I2C_SMBUS_QUICK && !(size == I2C_SMBUS_BYTE && read))
    {
        log.cmd = request.command;
    }
    // PEC does not apply to quick commands or I2C block transfers, even when the handle has PEC
    // on.
    const bool pec = handle.pec && size != I2C_SMBUS_QUICK &&
                     size != I2C_SMBUS_I2C_BLOCK_BROKEN &&
                     size != I2C_SMBUS_I2C_BLOCK_DATA;
    // Argument checks the kernel makes before touching the bus.
    if (!read &&
        (size == I2C_SMBUS_BLOCK_DATA || size == I2C_SMBUS_BLOCK_PROC_CALL ||
         size == I2C_SMBUS_I2C_BLOCK_BROKEN ||
         size == I2C_SMBUS_I2C_BLOCK_DATA) &&
        (data->block[0] == 0 || data->block[0] > I2C_SMBUS_BLOCK_MAX))
    {
        return EINVAL;
    }
    if (read && size == I2C_SMBUS_I2C_BLOCK_DATA &&
        (data->block[0] == 0 || data->block[0] > I2C_SMBUS_BLOCK_MAX))
    {
        return EINVAL;
    }

    Device* device = nullptr;
    if (Status status = addressBound(world, handle, device); status != 0)
    {
        return status;
    }
    // A quick command carries no bytes, so it skips the exchange and passes only its read/write
    // bit.
    if (size == I2C_SMBUS_QUICK)
    {
        return device->quick(request.read_write == I2C_SMBUS_READ);
    }
    SmbusExchange exchange(*device, pec, log);
    // The write phase: the command (none for receive byte) and, for writes
    // and calls, the data; PEC ends it unless a read phase follows.
    Bytes message;
    if (!(size == I2C_SMBUS_BYTE && read))
    {
        message.push_back(request.command);
    }
    if (!read && data != nullptr) // send byte may come without data
    {
        const Bytes payload = writePayload(size, *data);
        message.insert(message.end(), payload.begin(), payload.end());
    }
    if (!message.empty())
    {
        // Only a plain write ends with its write phase and carries PEC there. Calls and reads keep
        // the frame open for the read phase, so the PEC of a call is checked once, over both
        // phases.
        const bool last = !read && !call;
        const Status status = exchange.send(message, last);
        if (status != 0 || last)
        {
            return status;
        }
    }
    Bytes out;
    const bool block =
        size == I2C_SMBUS_BLOCK_DATA || size == I2C_SMBUS_BLOCK_PROC_CALL;
    // afterWrite is true whenever a write phase went out, so the read PEC covers the command too.
    const Status status =
        exchange.receive(replyLength(size, *data), out, !message.empty(),
                         block ? keepBlock : keepAll);
    // The caller's data is changed only on success.
    if (status == 0)
    {
        storeReply(size, out, *data);
    }
    return status;
}

Status rdwrTransfer(World& world, const Handle& handle,
                    const i2c_rdwr_ioctl_data& request, Transaction& log)
{
    log.op = "rdwr";
    // Messages are counted from 1 to I2C_RDWR_IOCTL_MAX_MSGS. The log takes its address from the
    // first message.
    if (request.msgs == nullptr || request.nmsgs == 0 ||
        request.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS)
    {
        return EINVAL;
    }
    const std::span<const i2c_msg> messages(request.msgs, request.nmsgs);
    log.addr = messages[0].addr;
    for (const i2c_msg& message : messages)
    {
        const bool read = (message.flags & I2C_M_RD) != 0;
        // The shape is built before validation, so a rejected request still logs it: a 1-byte
        // write then a 2-byte read gives "w1r2", and a counted read gives "r*".
        log.msgs += (message.flags & I2C_M_RECV_LEN) != 0
                        ? std::string("r*")
                        : (read ? 'r' : 'w') + std::to_string(message.len);
        log.tenbit = log.tenbit || (message.flags & I2C_M_TEN) != 0;
    }
    // Every message is checked before any device is reached, so a bad later message fails the
    // request with nothing sent.
    for (const i2c_msg& message : messages)
    {
        if (message.len > kMaxMessage ||
            (message.buf == nullptr && message.len != 0))
        {
            return EINVAL;
        }
        // A block read whose length the device gives: buf[0] says how
        // many bytes come besides the data (the count byte, and the PEC);
        // the buffer must hold them and a full block.
        if ((message.flags & I2C_M_RECV_LEN) != 0 &&
            ((message.flags & I2C_M_RD) == 0 || message.len < 1 ||
             message.buf[0] < 1 ||
             message.len < message.buf[0] + I2C_SMBUS_BLOCK_MAX))
        {
            return EINVAL;
        }
        if (message.addr > addressMask((message.flags & I2C_M_TEN) != 0))
        {
            return EINVAL;
        }
    }
    Device* current = nullptr;
    for (i2c_msg& message : std::span(request.msgs, request.nmsgs))
    {
        // Each message is looked up by its own unmasked address. A missing device ends the
        // transfer with ENXIO after the earlier messages have already run.
        Device* device = world.device(handle.bus, message.addr);
        if (device == nullptr)
        {
            return ENXIO;
        }
        // begin() runs once per change of device, so consecutive messages to one device share a
        // single address phase.
        if (device != current)
        {
            if (Status status = device->begin(); status != 0)
            {
                return status;
            }
            current = device;
        }
        if ((message.flags & I2C_M_RD) != 0)
        {
            Bytes out;
            const bool counted = (message.flags & I2C_M_RECV_LEN) != 0;
            // For a counted read, buf[0] gives the bytes besides the data. With buf[0] = 1 and a
            // device count of 4, 1 + 32 bytes are asked for, 5 are kept, and message.len becomes
            // 5.
            const std::size_t extra = counted ? message.buf[0] : 0;
            if (Status status = device->transmit(
                    counted ? extra + I2C_SMBUS_BLOCK_MAX : message.len, out);
                status != 0)
            {
                return status;
            }
            if (counted)
            {
                if (out[0] == 0 || out[0] > I2C_SMBUS_BLOCK_MAX)
                {
                    return EPROTO;
                }
                out.resize(extra + out[0]);
                message.len = static_cast<std::uint16_t>(out.size());
            }
            // The reply goes straight into the caller's buffer, which the checks above sized for a
            // full block in the counted case.
            std::copy(out.begin(), out.end(), message.buf);
            log.read.insert(log.read.end(), out.begin(), out.end());
        }
        else
        {
            const std::span<const std::uint8_t> bytes(message.buf, message.len);
            log.written.insert(log.written.end(), bytes.begin(), bytes.end());
            if (Status status = device->receiveRaw(bytes); status != 0)
            {
                return status;
            }
        }
    }
    return 0;
}

Status plainRead(World& world, const Handle& handle, std::uint8_t* buffer,
                 std::size_t count, Transaction& log)
{
    log.op = "read";
    log.dir = 'r';
    Device* device = nullptr;
    if (Status status = addressBound(world, handle, device); status != 0)
    {
        return status;
    }
    Bytes out;
    // Reads are capped at kMaxMessage bytes, and only what the device returns is copied into the
    // buffer.
    if (Status status = device->transmit(std::min(count, kMaxMessage), out);
        status != 0)
    {
        return status;
    }
    std::copy(out.begin(), out.end(), buffer);
    log.read = out;
    return 0;
}

Status plainWrite(World& world, const Handle& handle,
                  const std::uint8_t* buffer, std::size_t count,
                  Transaction& log)
{
    log.op = "write";
    log.dir = 'w';
    // The bytes are logged before the device lookup, so a write to a missing device still records
    // what was sent, capped at kMaxMessage.
    const std::span<const std::uint8_t> bytes(buffer,
                                              std::min(count, kMaxMessage));
    log.written.assign(bytes.begin(), bytes.end());
    Device* device = nullptr;
    if (Status status = addressBound(world, handle, device); status != 0)
    {
        return status;
    }
    return device->receiveRaw(bytes);
}

} // namespace hwsim
