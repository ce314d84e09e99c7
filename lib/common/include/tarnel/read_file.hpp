// Reading an outside file whole: a directory, a FIFO or a device at the
// path, or a file beyond the bound asked for, is refused with a reason
// before it can block the reader, abort it or fill its memory.
#pragma once

#include "tarnel/unique_fd.hpp"

#include <cstddef>
#include <string>

namespace tarnel
{

struct FileText
{
    enum class Status
    {
        ok,
        cannotOpen,     // missing, not permitted...
        notRegularFile, // a directory, FIFO, device or socket
        tooLarge,       // more than the bound
        readFailed,     // an I/O error while reading, or no memory for the
                        // text (error ENOMEM)
    };

    Status status = Status::ok;
    // The whole content when the status is ok.
    std::string text;
    // What went wrong otherwise, for a message: "No such file or
    // directory", "a directory, not a regular file", "larger than 4194304
    // bytes"...
    std::string reason;
    // The errno of a failed open or read (cannotOpen, readFailed), for a
    // caller that tells a missing file (ENOENT) from one it may not read;
    // 0 otherwise.
    int error = 0;

    bool ok() const
    {
        return status == Status::ok;
    }
};

// The content of the regular file at `path` (a symbolic link to one is
// followed) when it holds at most `maxBytes` bytes. The file is opened
// without blocking (a FIFO without a writer does not hang the caller) and
// anything but a regular file is refused before a byte is read; at most
// `maxBytes` + 1 bytes are ever read. Throws nothing: when the memory for
// the text cannot be had the read fails (readFailed, ENOMEM), and a file
// larger than the machine's memory and swap fails so before any of it is
// reserved.
FileText readRegularFile(const std::string& path, std::size_t maxBytes);

// The whole content of the regular file at `path`, whatever its size, with
// the same checks: for a file the system reads whole and sets no bound on.
FileText readRegularFile(const std::string& path);

// Opens the regular file at `path` into `fd`, with the same checks, for a
// reader that takes it in pieces: an ok result (with no text), or why not
// with readRegularFile()'s status and reason.
FileText openRegularFile(const std::string& path, UniqueFd& fd);

} // namespace tarnel
