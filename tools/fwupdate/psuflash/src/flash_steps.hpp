// The steps both programming routines share.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace psuflash
{

// What both programming routines do first: name themselves, select the
// PSU's address and read the whole image into `data` (the D-series skips
// the file's first line). 0, or -1 when the image was refused (a broken
// file, or one without a whole 32-byte block); nothing has reached the PSU
// then.
int start_flash(const char* routine, int index, const char* image,
                bool skipFirstLine, std::vector<std::uint8_t>& data);

// Sends the image's whole 32-byte blocks in order (a shorter tail is not
// sent), each behind `prefix` and with its PEC; waits 15 s after the
// first block and `each` after every block. 0, or the failing result
// after "Send <name> write data failed".
int send_flash_steps(int fd, const std::vector<std::uint8_t>& image,
                     const std::vector<std::uint8_t>& prefix, const char* name,
                     std::chrono::milliseconds each);

} // namespace psuflash
