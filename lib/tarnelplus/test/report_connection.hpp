// The connection a report on another thread of this test process opened
// for its call, found on the bus while the call waits (its peer held
// still):
//
//   const auto known = testbench::connectionsOfProcess(getpid());
//   auto still = logging.holdStill();
//   std::jthread reporter([] { selAndIdlReport(...); });
//   const std::string theirs = reportConnection(known);
#pragma once

#include "testbench/bus_connections.hpp"
#include "testbench/testbench.hpp"

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnelplus::test
{

// The unique name of the one connection of this process that is not in
// `known`, once it is on the bus; empty when none came.
inline std::string reportConnection(const std::vector<std::string>& known)
{
    std::string found;
    testbench::waitUntil([&] {
        for (const std::string& name :
             testbench::connectionsOfProcess(getpid()))
        {
            if (std::find(known.begin(), known.end(), name) == known.end())
            {
                found = name;
                return true;
            }
        }
        return false;
    });
    return found;
}

} // namespace tarnelplus::test
