// Temporary files and directories for replacing a file or a directory
// whole (write, sync, rename over the target), shared by the writers of
// libtarnel and libfwstate.
//
// A temporary is named "<target>.tmp.<pid>.<n>" and is held under an
// exclusive flock() while its descriptor is open. A writer killed mid-write
// leaves its file behind with the lock gone; the next createTempBeside() for
// the same target removes such files, and never one that a live writer holds.
// Rename the file over its target before closing it: once closed, it counts
// as left behind.
#pragma once

#include "tarnel/export.h"

#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace tarnel
{

// Removes the temporary files of `target` left by writers that are gone.
TARNEL_API void removeStaleTemporaries(const std::string& target);

// Removes stale temporaries of `target`, then creates and locks a new one
// beside it (mode 0666 less the umask). Returns its descriptor and sets
// `tmpPath`, or -1 with errno set.
TARNEL_API int createTempBeside(const std::string& target,
                                std::string& tmpPath);

// The same for a directory in which the replacement of `target` (a
// directory) is built: removes stale temporaries, creates and locks
// "<target>.tmp.<pid>.<n>" (mode 0755 less the umask). Returns a
// descriptor of it that holds the lock, or -1 with errno set.
TARNEL_API int createTempDirBeside(const std::string& target,
                                   std::string& tmpPath);

// Locks the file or directory at `path` as a writer's while the returned
// descriptor is open: to move it to a temporary name without a sweep
// taking it. -1 with errno set when it cannot be opened.
TARNEL_API int holdAsWriter(const std::string& path);

// Owns a descriptor from createTempDirBeside() or holdAsWriter(): the lock
// lasts until it goes.
class HeldLock
{
public:
    HeldLock() = default;
    explicit HeldLock(int fd) : fd_(fd)
    {}
    ~HeldLock()
    {
        if (fd_ >= 0)
        {
            ::close(fd_);
        }
    }
    HeldLock(HeldLock&& other) noexcept : fd_(std::exchange(other.fd_, -1))
    {}
    HeldLock& operator=(HeldLock&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    bool held() const
    {
        return fd_ >= 0;
    }

private:
    int fd_ = -1;
};

// Writes all of `content` to `fd`; false with errno set on failure.
TARNEL_API bool writeAll(int fd, std::string_view content);

} // namespace tarnel
