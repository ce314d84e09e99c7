// A connection that no loop processes but that is kept between synchronous
// calls: while sd_bus_call() waits for its reply it reads every other
// message that arrives (signals any client of the bus may address to the
// connection) into sd-bus's queue, where nothing would ever free them.
// Right after each call on such a connection, its holder drops them:
//
//   int r = sd_bus_call(bus, call, 0, &error, &reply);
//   tarnel::sd::dropUnread(bus);          // the reply is already taken
#pragma once

#include <cstdint>
#include <systemd/sd-bus.h>

namespace tarnel::sd
{

// Drops the messages `bus` has read and queued, none of them dispatched to
// a handler (a filter takes each one, so no match or object sees it and no
// method call is answered). Reads nothing new and never blocks: it ends
// once the queue found at the start is empty. A bus attached to an sd-event
// loop, closed or null is left alone (its loop dispatches what it read);
// so is one whose message is being dispatched. When it dropped any, it
// gives the memory they held back to the system (releaseFreedMemory() of
// tarnel/memory.hpp): a flood read during one call leaves the process as
// large as before it. How many it dropped.
std::uint64_t dropUnread(sd_bus* bus);

} // namespace tarnel::sd
