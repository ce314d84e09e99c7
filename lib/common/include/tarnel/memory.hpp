// Freed memory given back to the system. glibc's allocator keeps the pages
// of freed heap blocks for the process: after a block of 128 KiB or more is
// freed, it raises the size from which blocks are mapped on their own, so
// the next large blocks land in the heap, and what they held stays with the
// process after they are freed. Code that has just freed a large amount
// that it read from outside (a queue of messages others sent) calls this.
#pragma once

namespace tarnel
{

// Gives every whole free page of the process's heaps back to the system
// (glibc's malloc_trim(0), which also releases pages in the middle of a
// heap). Takes a few milliseconds on a heap of some megabytes: call it
// after freeing much, not after every call.
void releaseFreedMemory() noexcept;

} // namespace tarnel
