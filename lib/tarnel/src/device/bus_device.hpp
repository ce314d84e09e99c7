// Opening the I2C character device of a bus, shared by the I2C and SMBus
// families (held in a tarnel::UniqueFd).
#pragma once

#include "tarnel/root_path.h"
#include "tarnel/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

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

// The result of a failed bind or transfer on `fd`: -1, with errno as the
// failed request set it (closing the device does not change it).
inline int failedRequest(UniqueFd& fd)
{
    const int error = errno;
    fd.reset();
    errno = error;
    return -1;
}

} // namespace tarnel::device
