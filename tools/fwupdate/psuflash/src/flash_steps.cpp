/*
 * Shared steps of both PSU programming sequences. start_flash picks the PSU's address, parses the
 * hex image into bytes and refuses an image holding less than one 32-byte block, all before any
 * I2C traffic. send_flash_steps then sends those bytes as prefixed 32-byte messages with pauses
 * between them. Callers run start_flash first, because the vector it fills is the one
 * send_flash_steps sends.
 */
#include "flash_steps.hpp"

#include "hex_image.hpp"
#include "pause.hpp"
#include "psu_i2c.hpp"
#include "psu_manager.hpp"
#include "state.hpp"
#include "tarnel/log_text.h"

#include <algorithm>
#include <cstdio>

namespace psuflash
{

namespace
{

constexpr std::size_t kBlock = 32;

int refuseImage()
{
    std::printf("\r\n  Image refused, nothing sent to the psu.\r\n");
    return -1;
}

} // namespace

int start_flash(const char* routine, int index, const char* image,
                bool skipFirstLine, std::vector<std::uint8_t>& data)
{
    std::printf("%s\n", routine);
    // Sets state().slave, which the print below shows and the PEC calls in the sequences use
    // later.
    select_psu_slave(index);
    tarnel_print_text(stdout,
                      "\r\n  PSU update psuNum:0x%x(0-3), i2c addr:0x%x, "
                      "Image_file:%s. \r\n",
                      index, state().slave, image);
    if (ParsePsuHexFile(image, skipFirstLine, data) != 0)
    {
        return refuseImage();
    }
    // Only whole blocks are sent: without one the PSU would be driven into
    // its bootloader and out again for nothing.
    if (data.size() < kBlock)
    {
        tarnel_print_text(stdout,
                          "Image %s holds %zu data bytes, not one whole "
                          "%zu-byte block\n",
                          image, data.size(), kBlock);
        return refuseImage();
    }
    return 0;
}

int send_flash_steps(int fd, const std::vector<std::uint8_t>& image,
                     const std::vector<std::uint8_t>& prefix, const char* name,
                     std::chrono::milliseconds each)
{
    // Only whole blocks are sent: a 1000-byte image gives 31 blocks, or 992 bytes, and its last 8
    // bytes are never sent.
    const std::size_t blocks = image.size() / kBlock;
    for (std::size_t i = 0; i < blocks; ++i)
    {
        std::vector<std::uint8_t> message(prefix.size() + kBlock);
        std::copy(prefix.begin(), prefix.end(), message.begin());
        std::copy_n(image.begin() + i * kBlock, kBlock,
                    message.begin() + prefix.size());
        // Progress is printed at blocks 0, 200, 400 and so on.
        if (i % 200 == 0)
        {
            std::printf("loop=%zu \t", i);
        }
        const int r = psu_send(fd, message);
        if (r < 0)
        {
            std::printf("Send %s write data failed,ret=%d.\n", name, r);
            std::printf("Send psu write cmd failed\n");
            // The first failing send ends the loop with its result; the blocks before it have
            // already been sent.
            return r;
        }
        if (i == 0)
        {
            std::printf("first 32byte sleep 15s\n");
            // The first block is followed by these 15 s plus the usual pause `each`.
            psu_pause(std::chrono::seconds(15));
        }
        psu_pause(each);
    }
    return 0;
}

} // namespace psuflash
