// A heap with the history of a process that has run a while, for tests of
// what a process gives back after a flood: a large block freed once, and
// an earlier flood freed and given back under a block still in use, whose
// room the next flood takes again. Each case of a test of what a library
// gives back runs once per allocator policy a process of the system sets.
//
//   const auto kept = testbench::heapWithHistory();   // this thread's heap
//
//   using AnyHistory = testbench::AnyHistory;
//   TEST_P(AnyHistory, EveryFloodGoesBack)
//   {
//       runWithAHistory([&] { ... });   // in a child, under GetParam()
//   }
//   TESTBENCH_FOR_EVERY_POLICY(AnyHistory);
#pragma once

#include "testbench/child.hpp"

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <malloc.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace testbench
{

// Under the address sanitizer the runtime's allocator serves every block
// (and keeps what is freed in its quarantine): what glibc's allocator does
// with a block, and so what a process keeps or maps, is not seen there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool glibcAllocatorInUse = false;
#else
inline constexpr bool glibcAllocatorInUse = true;
#endif

// Makes glibc's allocator take the next blocks below its size (16 MiB:
// every message of a flood) from the heap, as a process that has freed a
// large block once (a file read whole, a large reply): glibc raises the
// size it maps blocks apart from to that of the last mapped block freed.
inline void freeALargeBlock()
{
    void* (*volatile allocate)(std::size_t) = std::malloc;
    std::free(allocate(std::size_t{16} << 20));
}

struct FreeBlock
{
    void operator()(void* block) const
    {
        std::free(block);
    }
};
using HeapBlock = std::unique_ptr<void, FreeBlock>;

// Gives the calling thread's heap its history (freeALargeBlock(), then an
// earlier flood of 120 MiB in blocks of 256 KiB freed and given back to
// the system under the last of them, kept). The block kept: while it
// lives, the next large blocks reuse the room below it, whose pages went
// back.
inline HeapBlock heapWithHistory()
{
    constexpr int earlierBlocks = 480;
    constexpr std::size_t earlierBlockBytes = std::size_t{256} << 10;
    freeALargeBlock();
    void* (*volatile allocate)(std::size_t) = std::malloc;
    std::vector<HeapBlock> earlier;
    for (int i = 0; i < earlierBlocks; ++i)
    {
        earlier.emplace_back(allocate(earlierBlockBytes));
    }
    // The last one came from the top of the heap: it stays, above the room
    // the others leave.
    HeapBlock kept = std::move(earlier.back());
    earlier.clear();
    malloc_trim(0);
    return kept;
}

// What a process of the system sets of glibc's allocator at its start:
// nothing (glibc's defaults), or bounds that keep every large block in
// the heap (dbhubd, whose large answers find their room again there).
struct AllocatorPolicy
{
    const char* name;
    void (*set)();
};

// glibc's highest bounds for mapping a block apart and trimming the heap.
inline void keepLargeBlocksInTheHeap()
{
    constexpr int bytes = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, bytes);
    mallopt(M_TRIM_THRESHOLD, bytes);
}

inline const std::vector<AllocatorPolicy> allocatorPolicies = {
    {"glibcDefaults", nullptr},
    {"largeBlocksInTheHeap", keepLargeBlocksInTheHeap},
};

// A case's name for the policy it runs under (INSTANTIATE_TEST_SUITE_P).
inline std::string
    policyName(const ::testing::TestParamInfo<AllocatorPolicy>& info)
{
    return info.param.name;
}

// NOLINTNEXTLINE(readability-identifier-naming): the name gtest looks for
inline void PrintTo(const AllocatorPolicy& policy, std::ostream* out)
{
    *out << policy.name;
}

// Runs `body` in a child process (a policy, once set, stays with the
// process) that first sets `policy`, as a process's main() does, and then
// gives its heap a history (heapWithHistory()); waits for it.
inline void runWithAHistory(const AllocatorPolicy& policy,
                            const std::function<void()>& body)
{
    runInChild([&] {
        if (policy.set != nullptr)
        {
            policy.set();
        }
        const HeapBlock kept = heapWithHistory();
        body();
    });
}

// The fixture of a test whose cases run once per allocator policy
// (TESTBENCH_FOR_EVERY_POLICY), each body in a child of its own whose heap
// has a history.
class AnyHistory : public ::testing::TestWithParam<AllocatorPolicy>
{
protected:
    void runWithAHistory(const std::function<void()>& body) const
    {
        testbench::runWithAHistory(GetParam(), body);
    }
};

} // namespace testbench

// The cases of `fixture` (testbench::AnyHistory, or derived from it), one
// per allocator policy, named after it.
#define TESTBENCH_FOR_EVERY_POLICY(fixture)                                    \
    INSTANTIATE_TEST_SUITE_P(                                                  \
        Policies, fixture, ::testing::ValuesIn(testbench::allocatorPolicies),  \
        testbench::policyName)
