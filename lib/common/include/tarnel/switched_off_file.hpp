// A file the system opens by path is switched off by linking it to the null
// device (or to any character device): it then reads as empty and takes
// writes silently, as the device itself would. Every reader and writer of
// such a file asks here first; a FIFO, a directory or a block device at the
// path is no switched-off file and stays refused by the reader
// (tarnel/read_file.hpp) and the writer (tarnel/file_replacement.hpp).
#pragma once

#include <string>
#include <sys/stat.h>

namespace tarnel
{

// True when `path` is, or links to, a character device.
inline bool isSwitchedOffFile(const std::string& path)
{
    struct stat st
    {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace tarnel
