// Writing a file in place: the text goes into the file that stands at the
// path, the same inode, emptied first. For what the system talks through
// rather than keeps: a device attribute (a sysfs PWM file, a driver's
// /proc control file), which a rename would never reach, and a volatile
// flag file, whose readers may watch its inode. A file the system keeps is
// replaced instead (tarnel/file_replacement.hpp).
//
// Whatever the kind, opening never waits (a FIFO without a reader fails at
// once with ENXIO, O_NONBLOCK) and nothing is emptied or written unless
// what was opened is a regular file, as sysfs and /proc attributes are: a
// FIFO with a reader or a device is refused with EINVAL, a directory with
// EISDIR, and stays as it was. Nothing here logs: the outcome says the
// failed step and its errno.
//
//   if (auto outcome = tarnel::writeInPlace(path, "128",
//                                           tarnel::InPlace::deviceAttribute);
//       !outcome) { ... outcome.error ... }
#pragma once

#include <string>
#include <string_view>

namespace tarnel
{

// What is written in place, and so how the path is opened.
enum class InPlace
{
    // An attribute of a driver: it must exist (never created: ENOENT) and
    // is reached through symbolic links, as sysfs is.
    deviceAttribute,
    // A flag file: created (as fopen() creates it: 0666 less the umask)
    // or emptied, keeping its mode; a symbolic link at the path is refused
    // (ELOOP), never followed.
    flagFile,
};

// Whether the write holds a lock on the file for readers that lock it.
enum class InPlaceLock
{
    none,
    // lockf() on the whole file, waiting for it, before it is emptied; let
    // go when the file is closed. A reader that locks sees all or nothing.
    wait,
};

// The step a failure stopped at.
enum class InPlaceStep
{
    none,  // nothing failed
    open,  // the file cannot be opened, locked, or is no regular file
    write, // it cannot be emptied or written
};

// The end of a write: converts to true when the text was written.
struct InPlaceOutcome
{
    InPlaceStep failed = InPlaceStep::none;
    int error = 0; // errno of the failed step

    explicit operator bool() const
    {
        return failed == InPlaceStep::none;
    }
};

// Empties the file at `path` and writes `text` into it, as `kind` says.
InPlaceOutcome writeInPlace(const std::string& path, std::string_view text,
                            InPlace kind, InPlaceLock lock = InPlaceLock::none);

} // namespace tarnel
