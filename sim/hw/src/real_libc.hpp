// The C library's own functions behind the preload's hooks.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace hwsim::real
{

int open(const char* path, int flags, mode_t mode);
int close(int fd);
ssize_t write(int fd, const void* buffer, std::size_t count);

} // namespace hwsim::real
