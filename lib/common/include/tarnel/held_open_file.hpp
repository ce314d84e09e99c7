// A small regular file read whole again and again, held open between the
// reads (C++): for a device attribute polled on every request, such as a
// fan's PWM file.
//
//   tarnel::HeldOpenFile pwm(path, 64 << 10);
//   tarnel::FileText now = pwm.read();   // as readRegularFile(path, ...)
//
// Each read answers what readRegularFile() would answer at that moment:
// it first asks whether the path still names the file held open (stat:
// the same device and inode) and then reads that file from its first
// byte: a stat and a read in place of an open, an fstat, a read and a
// close. (A file that gives no exact size, such as a sysfs attribute,
// which gives a page, is read on until a read answers 0: one call more
// either way.) Anything else (no file held yet, the path gone or naming
// another file, a read of the held file that fails) is opened and read
// afresh with readRegularFile()'s checks, statuses and reasons, and a
// regular, seekable file read whole is held for the next read. One descriptor
// is held per object while it holds a file.
#pragma once

#include "tarnel/read_file.hpp"
#include "tarnel/unique_fd.hpp"

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace tarnel
{

class HeldOpenFile
{
public:
    HeldOpenFile(std::string path, std::size_t maxBytes);

    // The file's whole content now, or why not (readRegularFile()).
    FileText read();

    const std::string& path() const
    {
        return path_;
    }

private:
    FileText readAfresh();

    std::string path_;
    std::size_t maxBytes_;
    UniqueFd held_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace tarnel
