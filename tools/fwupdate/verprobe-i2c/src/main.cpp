// verprobe-i2c: a component's version from a block of I2C registers read in
// one transfer, or from GPIO lines, recorded in the version store.
#include <cstdio>
#include <tarnel/i2c.h>
#include <verprobe/i2c_channel.hpp>
#include <verprobe/version_format.hpp>

namespace
{

// The longest message the kernel's I2C_RDWR takes.
constexpr unsigned kMaxCount = 8192;
// Reads of a version that is not printable yet, 1 s apart.
constexpr int kAttempts = 5;

bool readBlock(const verprobe::I2cVersionRequest& request, std::uint8_t* data)
{
    if (i2c_write_read_buffer(request.bus, request.address,
                              request.firstRegister, data,
                              static_cast<std::uint16_t>(request.count)) != 0)
    {
        std::printf("Read i2c data failed!\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const verprobe::I2cChannelRules rules{
        .maxCount = kMaxCount,
        .read = readBlock,
        .attempts = kAttempts,
        .tooFewArguments = std::nullopt,
        .failure = verprobe::kNoVersion,
    };
    return verprobe::run_register_reader(argc, argv, rules);
}
