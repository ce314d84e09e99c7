/*
 * Streams an image to the PSU in 32-byte blocks. Each block is copied behind the prefix into a
 * fresh message, which psu_send extends with its PEC and writes; psu_pause paces the PSU between
 * blocks.
 */
#include "image_blocks.hpp"

#include "pause.hpp"
#include "psu_i2c.hpp"

#include <algorithm>
#include <cstdio>

namespace psuflash
{

int send_image_blocks(int fd, const std::vector<std::uint8_t>& image,
                      const std::vector<std::uint8_t>& prefix, const char* name,
                      std::chrono::milliseconds each)
{
    constexpr std::size_t kBlock = 32;
    // Only whole blocks are sent: a 100-byte image gives 3 blocks, and its last 4 bytes are not
    // sent.
    const std::size_t blocks = image.size() / kBlock;
    for (std::size_t i = 0; i < blocks; ++i)
    {
        // The message is built anew on each pass because psu_send appends the PEC to it.
        std::vector<std::uint8_t> message(prefix.size() + kBlock);
        std::copy(prefix.begin(), prefix.end(), message.begin());
        std::copy_n(image.begin() + i * kBlock, kBlock,
                    message.begin() + prefix.size());
        if (i % 200 == 0)
        {
            std::printf("loop=%zu \t", i);
        }
        const int r = psu_send(fd, message);
        if (r < 0)
        {
            std::printf("Send %s write data failed,ret=%d.\n", name, r);
            std::printf("Send psu write cmd failed\n");
            return r;
        }
        if (i == 0)
        {
            std::printf("first 32byte sleep 15s\n");
            psu_pause(std::chrono::seconds(15));
        }
        psu_pause(each);
    }
    return 0;
}

} // namespace psuflash
