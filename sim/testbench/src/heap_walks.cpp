/*
 * Defines mallinfo2 and malloc_trim in the program so calls reach these wrappers, which count each
 * call in a global atomic and forward it to the next definition found with dlsym(RTLD_NEXT).
 * HeapWalkCount saves both counters when built and reports calls made since, from any thread.
 */
#include "testbench/heap_walks.hpp"

#include <atomic>
#include <cstddef>
#include <dlfcn.h>
#include <malloc.h>

namespace
{

std::atomic<int> infoReadCalls{0};
std::atomic<int> trimCalls{0};

template <typename Function>
Function glibcs(const char* name)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dlsym
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

// NOLINTNEXTLINE(readability-identifier-naming): glibc's name
extern "C" struct mallinfo2 mallinfo2() noexcept
{
    // The real function is looked up once, on the first call.
    static const auto real = glibcs<struct mallinfo2 (*)()>("mallinfo2");
    ++infoReadCalls;
    return real();
}

// NOLINTNEXTLINE(readability-identifier-naming): glibc's name
extern "C" int malloc_trim(std::size_t pad) noexcept
{
    static const auto real = glibcs<int (*)(std::size_t)>("malloc_trim");
    ++trimCalls;
    return real(pad);
}

namespace testbench
{

HeapWalkCount::HeapWalkCount() :
    infoReadsBefore_(infoReadCalls), trimsBefore_(trimCalls)
{}

int HeapWalkCount::infoReads() const
{
    return infoReadCalls - infoReadsBefore_;
}

int HeapWalkCount::trims() const
{
    return trimCalls - trimsBefore_;
}

} // namespace testbench
