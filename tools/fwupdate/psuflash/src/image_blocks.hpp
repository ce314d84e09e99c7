#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace psuflash
{

// Sends the image's whole 32-byte blocks in order (a shorter tail is not
// sent), each behind `prefix` and with its PEC; waits 15 s after the
// first block and `each` after every block. 0, or the failing result
// after "Send <name> write data failed".
int send_image_blocks(int fd, const std::vector<std::uint8_t>& image,
                      const std::vector<std::uint8_t>& prefix, const char* name,
                      std::chrono::milliseconds each);

} // namespace psuflash
