// An image or configuration file named on an update tool's command line,
// read whole into memory with a bound.
//
// At most `limit` bytes are taken: the reader stops after limit + 1 bytes,
// so an endless file (a zero device, a FIFO whose writer goes on) is
// refused as too large instead of growing without end. A directory is
// refused as such. A FIFO is opened without waiting for a writer; without
// one it reads as empty.
#pragma once

#include <cstddef>
#include <string>

namespace fwupdate
{

enum class ImageRead
{
    read,      // `bytes` holds the whole file
    notOpened, // `error` says why
    directory,
    tooLarge, // more than the limit
    failed,   // a read failed; `error` says why
};

struct ImageFile
{
    ImageRead result = ImageRead::notOpened;
    std::string bytes;
    int error = 0; // errno of a failed open or read
};

ImageFile readImageFile(const std::string& path, std::size_t limit);

// What kept the file from being read, for a message ("is a directory",
// "is larger than 16777216 bytes", the system's text of the error); empty
// for a file that was read.
std::string imageReadProblem(const ImageFile& file, std::size_t limit);

} // namespace fwupdate
