// A daemon's connection on an sd-event loop that also makes synchronous
// calls on it (a property read from a timer): while such a call waits, it
// reads everything queued for the connection at once (up to the bus
// daemon's limit, about 127 MB of signals others sent it), and the loop
// then dispatches and frees those messages one by one. glibc's allocator
// keeps the heap pages they held. Once the loop has worked off such a
// batch, the memory goes back to the system when the process holds it:
//
//   r = tarnel::sd::releaseAfterBacklog(bus);
//
// What a batch is, for any loop over an sd-bus connection (lib/dbusutil's
// asio adapter uses the same watch): sd-bus reads from the socket one
// message at a time, and only when its read queue is empty; a queue that
// still holds messages after one was taken from it was filled by a
// synchronous call. Ordinary traffic, one message at a time, never leaves
// anything queued, so its only cost is that look at the queue's length.
#pragma once

#include <systemd/sd-bus.h>

namespace tarnel::sd
{

// Follows a connection's read queue as its loop takes messages from it:
// a batch begins when a message leaves others queued behind it, and ends
// at the message that leaves the queue empty; there, and only there, the
// process's memory is judged (tarnel::releaseIfHeldBeyondUse(): what it
// holds against what it uses, a /proc read and a walk of the allocator's
// free lists) and given back when it holds more.
class ReadBatchWatch
{
public:
    // Called once a message has left the read queue (before or after its
    // dispatch): `moreQueued` says whether messages are still queued.
    void afterMessage(bool moreQueued) noexcept;

private:
    bool inBatch_ = false;
};

// Watches the read queue of `bus` as its loop dispatches it
// (ReadBatchWatch, as a filter of the connection: no event source of its
// own, so it takes no turn of the loop from the sources beside it). The
// watch lives as long as the connection. 0, or the negative error of
// sd-bus.
int releaseAfterBacklog(sd_bus* bus);

} // namespace tarnel::sd
