#include "tarnel/memory.hpp"

#include "tarnel/unique_fd.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <optional>
#include <unistd.h>

namespace tarnel
{

namespace
{

// The process's own resident bytes: /proc/self/statm's resident pages less
// its shared ones (those of files and shared memory), so its heap, the
// blocks mapped apart, its stacks and the pages of its libraries' data it
// wrote. Read into a buffer on the stack: nothing allocated while judging
// the heap.
std::optional<std::size_t> ownResidentBytes() noexcept
{
    const UniqueFd fd(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
    {
        return std::nullopt;
    }
    char text[256];
    ssize_t got = 0;
    do
    {
        got = ::read(fd.get(), text, sizeof(text) - 1);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
    {
        return std::nullopt;
    }
    text[got] = '\0';
    // "size resident shared text lib data dt", in pages.
    char* at = text;
    std::uint64_t fields[3] = {};
    for (auto& field : fields)
    {
        char* end = nullptr;
        field = std::strtoull(at, &end, 10);
        if (end == at)
        {
            return std::nullopt;
        }
        at = end;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || fields[2] > fields[1])
    {
        return std::nullopt;
    }
    return static_cast<std::size_t>((fields[1] - fields[2]) *
                                    static_cast<std::uint64_t>(page));
}

} // namespace

void releaseFreedMemory() noexcept
{
    malloc_trim(0);
}

bool releaseIfHeldBeyondUse() noexcept
{
    const auto held = ownResidentBytes();
    if (held && *held <= heldBeyondUseBytes)
    {
        // Not even that much in all: nothing to walk the heap for.
        return false;
    }
    if (held)
    {
        const struct mallinfo2 info = mallinfo2();
        const std::size_t inUse = info.uordblks + info.hblkhd;
        if (*held <= inUse + heldBeyondUseBytes)
        {
            return false;
        }
    }
    releaseFreedMemory();
    return true;
}

} // namespace tarnel
