// For benchmarks that call device code in their own process: re-executes
// the program with the hardware simulator preloaded when it is not yet.
// Link hwsim_control_dep.
//
//   int main(int argc, char** argv) { bench::reexecWithHwsim(argv); ... }
#pragma once

#include "hwsim/control.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

extern char** environ;

namespace bench
{

inline void reexecWithHwsim(char** argv)
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libtarnelhwsim") != nullptr)
    {
        return;
    }
    ::setenv("LD_PRELOAD", hwsim::preload().c_str(), 1);
    ::execve("/proc/self/exe", argv, environ);
    std::perror("re-exec with the hardware simulator");
    std::exit(1);
}

} // namespace bench
