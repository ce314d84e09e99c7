// Gives memory back to the system once large select answers stop.
//
// A large answer and its bus message come from the heap, where the next
// large answer finds them again: fresh pages cost a fault each, and taking
// them anew for every answer (glibc maps large blocks apart and gives the
// heap's top back at every free) made a burst of large selects several
// times slower. Once `delay` has passed without another large answer, the
// heap's free pages go back to the system, so the service returns to its
// idle size.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>

namespace dbhub
{

// Answers from this size on count as large.
inline constexpr std::size_t largeAnswerBytes = 256 * 1024;

// Has malloc serve blocks up to the largest answer from the heap and keep
// the heap's free top (MemoryRelease gives it back). Called once at start.
void keepLargeBuffersInTheHeap();

class MemoryRelease
{
public:
    MemoryRelease(boost::asio::io_context& io, std::chrono::milliseconds delay);

    // Called with the size of every answer; a large one (re)arms the timer.
    void answered(std::size_t bytes);

private:
    boost::asio::steady_timer timer_;
    std::chrono::milliseconds delay_;
};

} // namespace dbhub
