// Opening the I2C character device of a bus, shared by the I2C and SMBus
// families.
#pragma once

#include "tarnel/root_path.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tarnel::device
{

// The descriptor of /dev/i2c-<bus> (rooted), opened read-write, or -1 with
// errno set.
inline int openBus(int bus)
{
    char fixed[32];
    std::snprintf(fixed, sizeof(fixed), "/dev/i2c-%d", bus);
    char path[4096];
    if (tarnel_root_path(fixed, path, sizeof(path)) == nullptr)
    {
        return -1;
    }
    return ::open(path, O_RDWR | O_CLOEXEC);
}

// Owns a descriptor for the length of one call.
class ScopedFd
{
public:
    explicit ScopedFd(int fd) : fd_(fd)
    {}
    ~ScopedFd()
    {
        if (fd_ >= 0)
        {
            ::close(fd_);
        }
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;

    int get() const
    {
        return fd_;
    }
    // Hands the descriptor over to the caller.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace tarnel::device
