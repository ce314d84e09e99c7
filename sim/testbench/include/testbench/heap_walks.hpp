// The walks of its heap a test program makes (mallinfo2(), malloc_trim()),
// counted on their way to glibc's: a program that counts them compiles
// `testbench_heap_walks` (sim/testbench/meson.build) among its own
// sources, whose definitions then come before the C library's for every
// call the program makes, those of the libraries under test included.
//
//   const testbench::HeapWalkCount walks;
//   ... ordinary traffic ...
//   EXPECT_EQ(walks.trims(), 0);
#pragma once

namespace testbench
{

// The walks made since it was made, by any thread of the process.
class HeapWalkCount
{
public:
    HeapWalkCount();

    // Calls of mallinfo2() (a walk of the allocator's free lists).
    int infoReads() const;
    // Calls of malloc_trim() (a walk of the whole heap under the
    // allocator's lock).
    int trims() const;

private:
    int infoReadsBefore_;
    int trimsBefore_;
};

} // namespace testbench
