// A daemon's connection on an sd-event loop that also makes synchronous
// calls on it (a property read from a timer): while such a call waits, it
// reads everything queued for the connection at once (up to the bus
// daemon's limit, about 127 MB of signals others sent it), and the loop
// then dispatches and frees those messages one by one. glibc's allocator
// keeps the heap pages they held. Once the loop has worked off such a
// backlog, the memory goes back to the system:
//
//   r = tarnel::sd::releaseAfterBacklog(bus);
#pragma once

#include <systemd/sd-bus.h>

namespace tarnel::sd
{

// Messages queued at once from which a worked-off queue counts as a
// backlog (a flood's signals; a daemon's own traffic stays below).
inline constexpr unsigned backlogMessages = 32;

// Watches the queue of `bus` as its loop dispatches it (a filter of the
// connection: no event source of its own, so it takes no turn of the loop
// from the sources beside it); when the queue has held `backlogMessages` or
// more, or the heap holds 32 MiB more free than after the last release, and
// the loop is at the queue's last message, gives the freed memory back
// (tarnel::releaseFreedMemory()). The watch lives as long as the
// connection. 0, or the negative error of sd-bus.
int releaseAfterBacklog(sd_bus* bus);

} // namespace tarnel::sd
