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

std::uint16_t addressMask(bool tenbit)
{
    return tenbit ? 0x3FF : 0x7F;
}

// One SMBus transaction on one device: the write and read phases and the
// PEC bookkeeping.
class SmbusExchange
{
public:
    SmbusExchange(Device& device, bool pec, Transaction& log) :
        device_(device), pec_(pec), log_(log)
    {
        frame_.push_back(static_cast<std::uint8_t>(device.address() << 1));
    }

    // A write phase; PEC is appended when `last` and PEC is on.
    Status send(Bytes bytes, bool last)
    {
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
    template <class Keep>
    Status receive(std::size_t count, Bytes& out, bool afterWrite, Keep keep)
    {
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
        log_.read = out;
        if (pec_)
        {
            frame_.push_back(
                static_cast<std::uint8_t>((device_.address() << 1) | 1));
            frame_.insert(frame_.end(), out.begin(), out.end());
            if (device_.replyPec(frame_) != pecOf(frame_))
            {
                return EBADMSG;
            }
        }
        return 0;
    }

    Status receive(std::size_t count, Bytes& out, bool afterWrite)
    {
        return receive(count, out, afterWrite, [](Bytes&) { return 0; });
    }

private:
    Device& device_;
    bool pec_;
    Transaction& log_;
    Bytes frame_;
};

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

Bytes blockPayload(const i2c_smbus_data& data, bool withCount)
{
    const std::span<const std::uint8_t> block(data.block);
    const auto payload =
        block.subspan(withCount ? 0 : 1, block[0] + (withCount ? 1U : 0U));
    return Bytes(payload.begin(), payload.end());
}

} // namespace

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
    if (data == nullptr && size != I2C_SMBUS_QUICK &&
        !(size == I2C_SMBUS_BYTE && !read))
    {
        return EINVAL;
    }
    if (size != I2C_SMBUS_QUICK && !(size == I2C_SMBUS_BYTE && read))
    {
        log.cmd = request.command;
    }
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

    Device* device =
        world.device(handle.bus, handle.address & addressMask(handle.tenbit));
    if (device == nullptr)
    {
        return ENXIO;
    }
    if (Status status = device->begin(); status != 0)
    {
        return status;
    }
    SmbusExchange exchange(*device, pec, log);
    const std::uint8_t command = request.command;
    Bytes out;
    Status status = 0;
    switch (size)
    {
        case I2C_SMBUS_QUICK:
            return device->quick(request.read_write == I2C_SMBUS_READ);
        case I2C_SMBUS_BYTE:
            if (!read)
            {
                return exchange.send({command}, true);
            }
            status = exchange.receive(1, out, false);
            if (status == 0)
            {
                data->byte = out[0];
            }
            return status;
        case I2C_SMBUS_BYTE_DATA:
            if (!read)
            {
                return exchange.send({command, data->byte}, true);
            }
            status = exchange.send({command}, false);
            if (status == 0)
            {
                status = exchange.receive(1, out, true);
            }
            if (status == 0)
            {
                data->byte = out[0];
            }
            return status;
        case I2C_SMBUS_WORD_DATA:
        case I2C_SMBUS_PROC_CALL:
            if (!read)
            {
                const Bytes bytes{command,
                                  static_cast<std::uint8_t>(data->word & 0xFF),
                                  static_cast<std::uint8_t>(data->word >> 8)};
                status = exchange.send(bytes, !call);
                if (!call || status != 0)
                {
                    return status;
                }
            }
            else
            {
                status = exchange.send({command}, false);
            }
            if (status == 0)
            {
                status = exchange.receive(2, out, true);
            }
            if (status == 0)
            {
                data->word = static_cast<std::uint16_t>(out[0] | out[1] << 8);
            }
            return status;
        case I2C_SMBUS_BLOCK_DATA:
        case I2C_SMBUS_BLOCK_PROC_CALL:
        {
            if (!read)
            {
                Bytes bytes{command};
                const Bytes payload = blockPayload(*data, true);
                bytes.insert(bytes.end(), payload.begin(), payload.end());
                status = exchange.send(bytes, !call);
                if (!call || status != 0)
                {
                    return status;
                }
            }
            else
            {
                status = exchange.send({command}, false);
            }
            if (status == 0)
            {
                status = exchange.receive(I2C_SMBUS_BLOCK_MAX + 1, out, true,
                                          keepBlock);
            }
            if (status == 0)
            {
                std::copy(out.begin(), out.end(), data->block);
            }
            return status;
        }
        case I2C_SMBUS_I2C_BLOCK_BROKEN:
        case I2C_SMBUS_I2C_BLOCK_DATA:
        {
            if (!read)
            {
                Bytes bytes{command};
                const Bytes payload = blockPayload(*data, false);
                bytes.insert(bytes.end(), payload.begin(), payload.end());
                return exchange.send(bytes, true);
            }
            const std::size_t count = size == I2C_SMBUS_I2C_BLOCK_DATA
                                          ? data->block[0]
                                          : I2C_SMBUS_BLOCK_MAX;
            status = exchange.send({command}, false);
            if (status == 0)
            {
                status = exchange.receive(count, out, true);
            }
            if (status == 0)
            {
                data->block[0] = static_cast<std::uint8_t>(count);
                std::copy(out.begin(), out.end(), data->block + 1);
            }
            return status;
        }
        default:
            return EINVAL;
    }
}

Status rdwrTransfer(World& world, const Handle& handle,
                    const i2c_rdwr_ioctl_data& request, Transaction& log)
{
    log.op = "rdwr";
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
        log.msgs += (read ? 'r' : 'w') + std::to_string(message.len);
        log.tenbit = log.tenbit || (message.flags & I2C_M_TEN) != 0;
    }
    for (const i2c_msg& message : messages)
    {
        if (message.len > kMaxMessage ||
            (message.buf == nullptr && message.len != 0))
        {
            return EINVAL;
        }
        if ((message.flags & I2C_M_RECV_LEN) != 0)
        {
            return EOPNOTSUPP;
        }
        if (message.addr > addressMask((message.flags & I2C_M_TEN) != 0))
        {
            return EINVAL;
        }
    }
    Device* current = nullptr;
    for (const i2c_msg& message : messages)
    {
        Device* device = world.device(handle.bus, message.addr);
        if (device == nullptr)
        {
            return ENXIO;
        }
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
            if (Status status = device->transmit(message.len, out); status != 0)
            {
                return status;
            }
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
    Device* device =
        world.device(handle.bus, handle.address & addressMask(handle.tenbit));
    if (device == nullptr)
    {
        return ENXIO;
    }
    if (Status status = device->begin(); status != 0)
    {
        return status;
    }
    Bytes out;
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
    const std::span<const std::uint8_t> bytes(buffer,
                                              std::min(count, kMaxMessage));
    log.written.assign(bytes.begin(), bytes.end());
    Device* device =
        world.device(handle.bus, handle.address & addressMask(handle.tenbit));
    if (device == nullptr)
    {
        return ENXIO;
    }
    if (Status status = device->begin(); status != 0)
    {
        return status;
    }
    return device->receiveRaw(bytes);
}

} // namespace hwsim
