// What any client of the system bus may do to any connection: send it
// signals addressed to its unique name. A connection no loop processes
// reads them while it waits for the reply of a synchronous call, and keeps
// them unless its holder drops them.
//
//   testbench::sendAddressedSignals(uniqueName, 32, 1 << 20);
//   // the next reply the connection waits for comes after all of them
//   testbench::allocatedBytes();   // the test process's heap in use
//   testbench::connectionsOfProcess(pid);   // whom to send them to
//   testbench::queuedRead(bus);     // what a plain sd-bus connection kept
//   // a full queue between calls, three times; this process's size before
//   // and after each round (kB)
//   auto sizes = testbench::floodBetweenCalls(uniqueName, 3, [&] { call(); });
//   // the floods of every kind (in a child whose heap has a history:
//   // testbench/heap_history.hpp)
//   sizes = testbench::floodsBetweenCalls(
//       uniqueName, testbench::floodsOfAnyKind, call);
#pragma once

#include "tarnel/sdbus_handles.hpp"
#include "testbench/child.hpp"
#include "testbench/heap_history.hpp"
#include "testbench/process_memory.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <vector>

namespace testbench
{

// Sends one signal carrying `payload` (one "ay") on `bus`, addressed to
// `destination` (a unique or a well-known name); throws when it cannot.
inline void sendAddressedSignal(sd_bus* bus, const std::string& destination,
                                const std::vector<char>& payload)
{
    sd_bus_message* signal = nullptr;
    int r =
        sd_bus_message_new_signal(bus, &signal, "/x", "x.Addressed", "Flood");
    const tarnel::sd::MessagePtr owned(signal);
    if (r >= 0)
    {
        r = sd_bus_message_set_destination(signal, destination.c_str());
    }
    if (r >= 0)
    {
        r = sd_bus_message_append_array(signal, 'y', payload.data(),
                                        payload.size());
    }
    if (r >= 0)
    {
        r = sd_bus_send(bus, signal, nullptr);
    }
    if (r < 0)
    {
        throw std::runtime_error("cannot send a signal to " + destination);
    }
}

// Sends `count` signals carrying `bytes` bytes each (one "ay") from a
// connection of its own to the connection named `destination`, and returns
// once the bus daemon has passed them on: the daemon handles a client's
// messages in order, so the reply to a call made after them means they are
// queued for `destination` ahead of anything sent to it later.
inline void sendAddressedSignals(const std::string& destination, int count,
                                 std::size_t bytes)
{
    sd_bus* raw = nullptr;
    if (sd_bus_open_system(&raw) < 0)
    {
        throw std::runtime_error("no system bus");
    }
    tarnel::sd::BusPtr bus(raw);
    const std::vector<char> payload(bytes, 'x');
    for (int i = 0; i < count; ++i)
    {
        sendAddressedSignal(bus.get(), destination, payload);
    }
    tarnel::sd::Error error;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus.get(), "org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetId", &error, &reply, "");
    tarnel::sd::MessagePtr ownedReply(reply);
    if (r < 0)
    {
        throw std::runtime_error("the bus did not answer after the signals");
    }
}

// The unique name of `bus`; empty before it has one.
inline std::string uniqueName(sd_bus* bus)
{
    const char* name = nullptr;
    return sd_bus_get_unique_name(bus, &name) >= 0 && name != nullptr ? name
                                                                      : "";
}

// A synchronous call on `bus` to the bus daemon (GetId), as a holder of a
// kept connection makes one: it reads whatever waits for the connection
// ahead of its reply. Throws when the call fails.
inline void callBusDaemon(sd_bus* bus)
{
    tarnel::sd::Error error;
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetId", &error, &reply, "");
    const tarnel::sd::MessagePtr owned(reply);
    if (r < 0)
    {
        throw std::runtime_error("the bus daemon did not answer GetId");
    }
}

// The messages `bus` has read and not dispatched (0 when it cannot say).
inline std::uint64_t queuedRead(sd_bus* bus)
{
    std::uint64_t queued = 0;
    return sd_bus_get_n_queued_read(bus, &queued) >= 0 ? queued : 0;
}

// The bytes the test process has allocated and not freed (heap and mapped
// blocks): what a connection keeps shows here, what it drops does not.
inline std::size_t allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What the system bus holds for a connection that reads nothing between
// its calls, below the bus daemon's limit of 127 MiB: 120 MiB of 256 KiB
// signals, read whole by the connection's next call before its reply.
constexpr int fullQueueSignals = 480;
constexpr std::size_t fullQueueSignalBytes = 256 * 1024;

// What a process may grow by after a flood of up to 120 MiB, as a daemon's
// size is judged: its heap's ordinary slack and what a loop holds at a
// time, not the flood.
constexpr std::uint64_t floodMarginKb = 32 * 1024;

// The private dirty memory of this test process (kB; 0 when it cannot be
// read): what the system sees it keep, glibc's heap pages that hold nothing
// included, which allocatedBytes() does not show.
inline std::uint64_t ownPrivateDirtyKb()
{
    const auto size = processMemory(getpid());
    return size ? size->privateDirtyKb : 0;
}

// Under the address sanitizer every process keeps what it frees in the
// runtime's quarantine (256 MB) before it reuses or returns it, and glibc's
// allocator is not the one in use: a size then says nothing of what a
// process kept, so a test judges only the work there.
inline constexpr bool sizesTellWhatIsKept = glibcAllocatorInUse;

// A flood: `signals` signals of `bytes` each, sent to one connection.
struct Flood
{
    int signals;
    std::size_t bytes;
};

// The floods a long-running process meets, each below the bus daemon's
// queue limit: many signals below glibc's first bound for mapping a block
// on its own (128 KiB), which always come from the heap (an earlier flood,
// given back by any rule, which leaves free room there that the next ones
// reuse), then large signals (30, below a count of 32), a full queue of
// 256 KiB ones and large ones again.
inline const std::vector<Flood> floodsOfAnyKind = {
    {1200, std::size_t{100} << 10},
    {30, std::size_t{4} << 20},
    {fullQueueSignals, fullQueueSignalBytes},
    {30, std::size_t{4} << 20},
};

// One round per flood against a connection of this process (named
// `destination`): each sends it the flood from a child process (so the
// sender's buffers are not counted here), then runs `call` with it, which
// makes the connection's next call (and lets its loop work off what the
// call read). This process's private dirty memory before the first round
// and after each one (kB).
inline std::vector<std::uint64_t>
    floodsBetweenCalls(const std::string& destination,
                       const std::vector<Flood>& floods,
                       const std::function<void(const Flood&)>& call)
{
    std::vector<std::uint64_t> sizes{ownPrivateDirtyKb()};
    for (const Flood& flood : floods)
    {
        const pid_t sender = startChild([&] {
            sendAddressedSignals(destination, flood.signals, flood.bytes);
        });
        if (!childSucceeded(sender))
        {
            throw std::runtime_error("cannot send signals to " + destination);
        }
        call(flood);
        sizes.push_back(ownPrivateDirtyKb());
    }
    return sizes;
}

// `rounds` full queues of signals against a connection of this process
// kept between calls, as floodsBetweenCalls() sends them.
inline std::vector<std::uint64_t>
    floodBetweenCalls(const std::string& destination, int rounds,
                      const std::function<void()>& call)
{
    // As in a process that has run a while: glibc's allocator takes each
    // signal from the heap.
    freeALargeBlock();
    return floodsBetweenCalls(
        destination,
        std::vector<Flood>(rounds, {fullQueueSignals, fullQueueSignalBytes}),
        [&](const Flood&) { call(); });
}

// Expects every size of `sizes` (kB, as floodBetweenCalls() answers them)
// within `marginKb` of the first; nothing to judge under the address
// sanitizer (sizesTellWhatIsKept). The sizes are printed as the case's
// figures.
inline void expectKeptNothing(const std::vector<std::uint64_t>& sizes,
                              std::uint64_t marginKb)
{
    std::printf("private dirty kB before and after each round: %s\n",
                ::testing::PrintToString(sizes).c_str());
    if (!sizesTellWhatIsKept)
    {
        return;
    }
    for (std::size_t round = 1; round < sizes.size(); ++round)
    {
        EXPECT_LE(sizes[round], sizes[0] + marginKb)
            << "round " << round << " of " << ::testing::PrintToString(sizes)
            << " kB";
    }
}

} // namespace testbench
