// The hooks the preload library puts in front of the C library: opens of
// simulated bus devices get a placeholder descriptor (a memory file),
// and ioctl/read/write/close on such a descriptor go to the simulator.
// Every other call goes straight to the next definition (the C library).
// The hooks must keep the C library's own symbol names: no redirection of
// open to open64, no fortified inline wrappers.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include "real_libc.hpp"
#include "simulator.hpp"

#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#define HWSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

template <class Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using Openat2Fn = int (*)(int, const char*, int);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);

OpenFn realOpen()
{
    static const auto function = next<OpenFn>("open");
    return function;
}

WriteFn realWrite()
{
    static const auto function = next<WriteFn>("write");
    return function;
}

CloseFn realClose()
{
    static const auto function = next<CloseFn>("close");
    return function;
}

// The placeholder descriptor of a simulated bus device, or -1 (errno set);
// nullopt when `path` is no simulated device.
std::optional<int> openSimulated(int dirfd, const char* path, int flags)
{
    // Bus devices are opened by absolute path; `dirfd` plays no part then.
    (void)dirfd;
    if (path == nullptr || path[0] != '/')
    {
        return std::nullopt;
    }
    const int saved = errno;
    auto& simulator = hwsim::Simulator::instance();
    const auto bus = simulator.busOfPath(path);
    if (!bus)
    {
        errno = saved;
        return std::nullopt;
    }
    // A memory file of its own per open: its identity tells a reused
    // descriptor number from ours.
    const int fd = ::memfd_create("hwsim-i2c",
                                  (flags & O_CLOEXEC) != 0 ? MFD_CLOEXEC : 0U);
    if (fd < 0)
    {
        return -1;
    }
    if (!simulator.adopt(fd, *bus))
    {
        realClose()(fd);
        errno = EMFILE;
        return -1;
    }
    errno = saved;
    return fd;
}

mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0
               ? static_cast<mode_t>(va_arg(arguments, unsigned))
               : 0;
}

// The placeholder of a simulated device, else what `real()` opens.
template <class Real>
int openOr(int dirfd, const char* path, int flags, Real real)
{
    if (auto fd = openSimulated(dirfd, path, flags))
    {
        return *fd;
    }
    return real();
}

// Runs a simulator request: its result (>= 0, or -errno) as a C library
// result, with errno untouched on success.
template <class Request>
auto simulated(Request request)
{
    const int saved = errno;
    const auto result = request(hwsim::Simulator::instance());
    if (result < 0)
    {
        errno = static_cast<int>(-result);
        return static_cast<decltype(result)>(-1);
    }
    errno = saved;
    return result;
}

} // namespace

namespace hwsim::real
{

int open(const char* path, int flags, mode_t mode)
{
    return realOpen()(path, flags, mode);
}

int close(int fd)
{
    return realClose()(fd);
}

ssize_t write(int fd, const void* buffer, std::size_t count)
{
    return realWrite()(fd, buffer, count);
}

} // namespace hwsim::real

// The optional mode argument of the open family.
#define HWSIM_MODE_ARGUMENT(flags, mode)                                       \
    va_list arguments;                                                         \
    va_start(arguments, flags);                                                \
    const mode_t mode = modeArgument(flags, arguments);                        \
    va_end(arguments)

// Tells code under test that the simulator is loaded into its process: a
// program that may shorten a device's timing only against simulated
// hardware looks this name up (dlsym(RTLD_DEFAULT, "tarnel_hwsim_loaded")).
// Nothing but this library defines it.
// NOLINTNEXTLINE(readability-identifier-naming): a C name looked up by name
HWSIM_EXPORT int tarnel_hwsim_loaded()
{
    return 1;
}

HWSIM_EXPORT int open(const char* path, int flags, ...)
{
    HWSIM_MODE_ARGUMENT(flags, mode);
    return openOr(AT_FDCWD, path, flags,
                  [&] { return realOpen()(path, flags, mode); });
}

HWSIM_EXPORT int open64(const char* path, int flags, ...)
{
    HWSIM_MODE_ARGUMENT(flags, mode);
    static const auto real = next<OpenFn>("open64");
    return openOr(AT_FDCWD, path, flags,
                  [&] { return real(path, flags, mode); });
}

HWSIM_EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    HWSIM_MODE_ARGUMENT(flags, mode);
    static const auto real = next<OpenatFn>("openat");
    return openOr(dirfd, path, flags,
                  [&] { return real(dirfd, path, flags, mode); });
}

HWSIM_EXPORT int openat64(int dirfd, const char* path, int flags, ...)
{
    HWSIM_MODE_ARGUMENT(flags, mode);
    static const auto real = next<OpenatFn>("openat64");
    return openOr(dirfd, path, flags,
                  [&] { return real(dirfd, path, flags, mode); });
}

// NOLINTNEXTLINE(readability-identifier-naming): glibc's name
HWSIM_EXPORT int __open_2(const char* path, int flags)
{
    static const auto real = next<Open2Fn>("__open_2");
    return openOr(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}

// NOLINTNEXTLINE(readability-identifier-naming): glibc's name
HWSIM_EXPORT int __open64_2(const char* path, int flags)
{
    static const auto real = next<Open2Fn>("__open64_2");
    return openOr(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}

// NOLINTNEXTLINE(readability-identifier-naming): glibc's name
HWSIM_EXPORT int __openat_2(int dirfd, const char* path, int flags)
{
    static const auto real = next<Openat2Fn>("__openat_2");
    return openOr(dirfd, path, flags, [&] { return real(dirfd, path, flags); });
}

// NOLINTNEXTLINE(readability-identifier-naming): glibc's name
HWSIM_EXPORT int __openat64_2(int dirfd, const char* path, int flags)
{
    static const auto real = next<Openat2Fn>("__openat64_2");
    return openOr(dirfd, path, flags, [&] { return real(dirfd, path, flags); });
}

HWSIM_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    const auto argument = va_arg(arguments, unsigned long);
    va_end(arguments);
    if (hwsim::Simulator::owns(fd))
    {
        return static_cast<int>(simulated(
            [&](auto& sim) { return sim.ioctl(fd, request, argument); }));
    }
    static const auto real = next<IoctlFn>("ioctl");
    return real(fd, request, argument);
}

HWSIM_EXPORT ssize_t read(int fd, void* buffer, size_t count)
{
    if (hwsim::Simulator::owns(fd))
    {
        return simulated(
            [&](auto& sim) { return sim.read(fd, buffer, count); });
    }
    static const auto real = next<ReadFn>("read");
    return real(fd, buffer, count);
}

HWSIM_EXPORT ssize_t write(int fd, const void* buffer, size_t count)
{
    if (hwsim::Simulator::owns(fd))
    {
        return simulated(
            [&](auto& sim) { return sim.write(fd, buffer, count); });
    }
    return realWrite()(fd, buffer, count);
}

HWSIM_EXPORT int close(int fd)
{
    if (hwsim::Simulator::owns(fd))
    {
        hwsim::Simulator::instance().release(fd);
    }
    return realClose()(fd);
}
