// The firmware image reader: an Intel-hex file whose data records, packed
// in order, are the image sent to the PSU.
//
// Every record is checked before any byte is taken: the colon, hex digits
// only, the record length against the line's length, the checksum, the
// record type (0 data, 1 end of file, 2/4 extended address and 3/5 start
// address, the last four reported and otherwise ignored) and the address:
// each data record must follow the one before it without a gap or an
// overlap. The file must end with exactly one end-of-file record. A file
// that breaks any rule is refused as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace psuflash
{

// An image file larger than this is refused (a PSU's firmware takes a few
// hundred KiB of Intel-hex text); no more than one byte beyond it is read,
// and only from a regular file.
constexpr std::size_t kMaxHexFileBytes = 16 * 1024 * 1024;

// Converts `count` characters, two by two, into bytes at `out`; stops at
// the first character that is not a hex digit. The number of bytes
// converted.
int hex_to_bytes(const char* text, int count, std::uint8_t* out);

// Reads the image at `path` into `image` (the D-series skips the first line
// of the file whatever it holds, a data record too: the rules below apply
// from the second line). On the first image of the run the
// bytes 21 to 31 of its data become the vendor name. 0, or -1 after a
// message saying why the file was refused.
int ParsePsuHexFile(const char* path, bool skipFirstLine,
                    std::vector<std::uint8_t>& image);

} // namespace psuflash
