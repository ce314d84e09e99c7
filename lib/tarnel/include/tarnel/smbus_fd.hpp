// An SMBus descriptor from smbus_open() (or a wrapper of it) that is closed
// with smbus_close() on every path out of its scope.
#pragma once

#include "tarnel/smbus.h"

#include <utility>

namespace tarnel
{

class SmbusFd
{
public:
    // Takes `fd` over; a negative value (a failed open) is kept and never
    // closed.
    explicit SmbusFd(int fd) noexcept : fd_(fd)
    {}
    ~SmbusFd()
    {
        if (fd_ >= 0)
        {
            smbus_close(fd_);
        }
    }
    SmbusFd(SmbusFd&& other) noexcept : fd_(std::exchange(other.fd_, -1))
    {}
    SmbusFd& operator=(SmbusFd&&) = delete;
    SmbusFd(const SmbusFd&) = delete;
    SmbusFd& operator=(const SmbusFd&) = delete;

    bool ok() const noexcept
    {
        return fd_ >= 0;
    }
    int fd() const noexcept
    {
        return fd_;
    }

private:
    int fd_;
};

} // namespace tarnel
