// The firmware image reader: an Intel-hex file whose data records, packed
// one after another in the order of the file, are the image sent to the
// PSU.
//
// Every record is checked before any byte is taken: the colon, hex digits
// only, the record length against the line's length and the checksum. Data
// records (type 0) are taken whatever their addresses; an end-of-file
// record (type 1) is reported and the reading goes on; a record of any
// other type is reported and ignored. A file that breaks a rule, or holds
// no end-of-file record at all (a file cut short), is refused as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace psuflash
{

// Converts `count` characters, two by two, into bytes at `out`; stops at
// the first character that is not a hex digit. The number of bytes
// converted.
int hex_to_bytes(const char* text, int count, std::uint8_t* out);

// Reads the image at `path` into `image`: only a regular file, read whole
// whatever its size (a directory, FIFO or device is refused before a byte
// is read). The D-series skips the first line of the file whatever it
// holds, a data record too: the rules above apply from the second line.
// The first data record read in the run fixes the
// vendor name: bytes 21 to 31 of the image as they stand once that record
// is taken, zero where not yet filled. 0, or -1 after a message saying why
// the file was refused.
int ParsePsuHexFile(const char* path, bool skipFirstLine,
                    std::vector<std::uint8_t>& image);

} // namespace psuflash
