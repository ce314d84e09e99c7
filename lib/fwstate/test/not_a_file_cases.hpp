// What the library is given where it reads a file, and the reason it
// names when it refuses it (the bounded reader's words): a directory, a
// FIFO without a writer (opening it for reading would block) and a link
// to /dev/zero (read to its end, it would fill the memory).
#pragma once

#include <testbench/testbench.hpp>

namespace fwstate_test
{

struct NotAFileCase
{
    testbench::NotAFile kind;
    const char* reason;
};

inline constexpr NotAFileCase notAFileCases[] = {
    {testbench::NotAFile::directory, "a directory, not a regular file"},
    {testbench::NotAFile::fifo, "a FIFO, not a regular file"},
    {testbench::NotAFile::zeroDevice, "a character device, not a regular file"},
};

} // namespace fwstate_test
