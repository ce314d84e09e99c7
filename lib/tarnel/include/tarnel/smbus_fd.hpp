// An SMBus descriptor from smbus_open() (or a wrapper of it) that is closed
// on every path out of its scope (smbus_close() is a plain close, so it is
// lib/common's owned descriptor under the names its users know).
#pragma once

#include "tarnel/smbus.h"
#include "tarnel/unique_fd.hpp"

#include <utility>

namespace tarnel
{

class SmbusFd
{
public:
    // Takes `fd` over; a negative value (a failed open) is kept and never
    // closed.
    explicit SmbusFd(int fd) noexcept : fd_(fd), result_(fd < 0 ? fd : -1)
    {}
    SmbusFd(SmbusFd&& other) noexcept = default;
    SmbusFd& operator=(SmbusFd&&) = delete;
    SmbusFd(const SmbusFd&) = delete;
    SmbusFd& operator=(const SmbusFd&) = delete;

    bool ok() const noexcept
    {
        return fd_.valid();
    }
    // The descriptor, or the negative result of the failed open.
    int fd() const noexcept
    {
        return fd_.valid() ? fd_.get() : result_;
    }

private:
    UniqueFd fd_;
    int result_;
};

} // namespace tarnel
