// What one parsed command line does, in a fixed order of checks.
#pragma once

#include "command_line.hpp"

namespace fantune
{

// Runs the named subcommands' work (see README: at most one piece of work
// per run).
void dispatch(RunFlags& flags, const CommandLine::Named& named);

} // namespace fantune
