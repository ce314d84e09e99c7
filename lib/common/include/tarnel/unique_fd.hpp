// An owned file descriptor, closed when the owner goes (C++, header only).
#pragma once

#include <unistd.h>

namespace tarnel
{

class UniqueFd
{
public:
    // Takes `fd` (-1: owns nothing), e.g. straight from open().
    explicit UniqueFd(int fd) : fd_(fd)
    {}
    ~UniqueFd()
    {
        if (fd_ >= 0)
        {
            ::close(fd_);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const
    {
        return fd_;
    }
    // Hands the descriptor to the caller, who closes it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace tarnel
