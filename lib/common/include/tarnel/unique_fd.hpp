// An owned file descriptor, closed when its owner goes (C++, header only):
// the one owning class, to hold a descriptor in rather than writing another.
//
//   tarnel::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) { ... errno is still open()'s ... }
//   ::read(fd.get(), ...);
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace tarnel
{

class UniqueFd
{
public:
    UniqueFd() noexcept = default;
    // Takes `fd` (-1: owns nothing), e.g. straight from open(); a negative
    // value (a failed open) is kept as "none".
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd)
    {}
    ~UniqueFd()
    {
        reset();
    }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1))
    {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
        {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept
    {
        return fd_;
    }
    bool valid() const noexcept
    {
        return fd_ >= 0;
    }
    explicit operator bool() const noexcept
    {
        return valid();
    }
    // Hands the descriptor over to the caller, who closes it.
    int release() noexcept
    {
        return std::exchange(fd_, -1);
    }
    // Closes the held descriptor (errno kept as it was) and takes `fd`.
    void reset(int fd = -1) noexcept
    {
        const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
        if (old >= 0)
        {
            const int savedErrno = errno;
            ::close(old);
            errno = savedErrno;
        }
    }

private:
    int fd_ = -1;
};

} // namespace tarnel
