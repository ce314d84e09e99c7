// Running a program without a shell.
#pragma once

#include <string>
#include <vector>

namespace fanmoded
{

// Runs argv[0] with the given arguments (searched on PATH when it holds
// no "/"), the environment of this process, and waits for it. Returns its
// wait status, or -1 when it could not be started.
int runProgram(const std::vector<std::string>& argv);

} // namespace fanmoded
