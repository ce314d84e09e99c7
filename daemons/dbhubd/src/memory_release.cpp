/*
 * Tunes malloc once at start, then gives the heap's free pages back to the system after a quiet
 * delay that follows large answers.
 */
#include "memory_release.hpp"

#include "tarnel/memory.hpp"

#include <malloc.h>

namespace dbhub
{

void keepLargeBuffersInTheHeap()
{
    // 32 MiB is the most glibc takes for the mapping threshold.
    constexpr int bytes = 32 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, bytes);
    mallopt(M_TRIM_THRESHOLD, bytes);
}

MemoryRelease::MemoryRelease(boost::asio::io_context& io,
                             std::chrono::milliseconds delay) :
    timer_(io),
    delay_(delay)
{}

void MemoryRelease::answered(std::size_t bytes)
{
    if (bytes < largeAnswerBytes)
    {
        return;
    }
    // Rearming cancels any pending wait, whose handler then gets operation_aborted, so only the
    // latest wait releases memory.
    timer_.expires_after(delay_);
    timer_.async_wait([](const boost::system::error_code& ec) {
        if (!ec)
        {
            tarnel::releaseFreedMemory();
        }
    });
}

} // namespace dbhub
