// Freed memory given back to the system. glibc's allocator keeps the pages
// of freed heap blocks for the process: after a block of 128 KiB or more is
// freed, it raises the size from which blocks are mapped on their own, so
// the next large blocks land in the heap, and what they held stays with the
// process after they are freed. Code that has just freed a large amount
// that it read from outside (a queue of messages others sent) calls this.
//
//   tarnel::releaseFreedMemory();       // after freeing much: always
//   tarnel::releaseIfHeldBeyondUse();   // at the end of a batch: judged
//
// No daemon fixes glibc's bound for mapping blocks apart: a bound
// kept at 128 KiB maps every large message apart, faulted in, zeroed and
// unmapped each time (several times the CPU per message:
// bench/large_messages), while the judge above gives a flood back under
// glibc's defaults. dbhubd alone sets a
// policy, on purpose: it keeps large answers in its heap for the next one
// and gives them back once they stop (daemons/dbhubd/src/memory_release.*,
// its README); leave it as it is.
#pragma once

#include <cstddef>

namespace tarnel
{

// Gives every whole free page of the process's heaps back to the system
// (glibc's malloc_trim(0), which also releases pages in the middle of a
// heap). Takes a few milliseconds on a heap of some megabytes: call it
// after freeing much, not after every call.
void releaseFreedMemory() noexcept;

// What a process may hold of its own beyond what its allocator has handed
// out before releaseIfHeldBeyondUse() gives it back: its stacks, static
// data and a heap's ordinary slack (a daemon's, 1-2 MB) stay below it; a
// flood's 120 MB does not.
inline constexpr std::size_t heldBeyondUseBytes = std::size_t{8} << 20;

// Judges what the process holds against what it uses, whatever came
// before: its own resident pages (the anonymous ones of /proc/self/statm,
// which fall when pages go back to the system) against the bytes its
// allocator has handed out and not taken back (mallinfo2(): in use in the
// heaps, and the blocks mapped on their own). When the first exceeds the
// second by more than `heldBeyondUseBytes`, or cannot be read, it gives
// the freed memory back (releaseFreedMemory()); true then. Neither a count
// of messages nor a size taken after an earlier release, which the pages
// that release gave back would still be counted in, decides it.
//
// Costs one read of a small /proc file (some microseconds), and a walk of
// the allocator's free lists only when the process holds more than
// `heldBeyondUseBytes` at all (milliseconds on a heap of a million free
// blocks): for the end of a batch of messages, never for every message.
bool releaseIfHeldBeyondUse() noexcept;

} // namespace tarnel
