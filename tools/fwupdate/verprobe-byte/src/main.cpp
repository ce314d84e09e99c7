// verprobe-byte: a component's version from I2C registers read one by one,
// or from GPIO lines, recorded in the version store.
#include <cstdio>
#include <tarnel/i2c.h>
#include <verprobe/i2c_channel.hpp>
#include <verprobe/version_format.hpp>

namespace
{

// A register address is one byte: at most 255 registers in one run.
constexpr unsigned kMaxCount = 255;

bool readRegisters(const verprobe::I2cVersionRequest& request,
                   std::uint8_t* data)
{
    for (unsigned i = 0; i < request.count; ++i)
    {
        const auto reg =
            static_cast<std::uint8_t>((request.firstRegister + i) & 0xFF);
        if (i2c_write_read(request.bus, request.address, reg, &data[i]) != 0)
        {
            std::printf("Read i2c data failed! i2c-%d 0x%02x 0x%02x : %x\n",
                        request.bus, request.address, reg, data[i]);
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The same bytes would be formatted again: one look is enough.
    const verprobe::I2cChannelRules rules{
        .maxCount = kMaxCount,
        .read = readRegisters,
        .attempts = 1,
        .tooFewArguments = verprobe::kNoVersion,
        .failure = std::nullopt,
    };
    return verprobe::run_register_reader(argc, argv, rules);
}
