// The two steps of a bounded read of a regular file, shared by
// readRegularFile() and HeldOpenFile.
#pragma once

#include "tarnel/read_file.hpp"
#include "tarnel/unique_fd.hpp"

#include <cstddef>
#include <string>
#include <sys/stat.h>

namespace tarnel::detail
{

// Opens `path` read-only without blocking into `fd` and refuses anything
// but a regular file; `st` is its status. An ok result when the file is
// ready to be read, else the failure readRegularFile() answers.
FileText openRegularFile(const std::string& path, UniqueFd& fd,
                         struct stat& st);

// Reads `fd` to its end with the bound of readRegularFile(): from where it
// stands, or with `fromStart` from its first byte (pread, the position
// left alone). `sizeHint` is the size fstat gave.
FileText readToEnd(int fd, std::size_t maxBytes, off_t sizeHint,
                   bool fromStart);

} // namespace tarnel::detail
