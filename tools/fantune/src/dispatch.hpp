// What one parsed command line does, in a fixed order of checks.
#pragma once

#include "command_line.hpp"

namespace fantune
{

// Runs the named subcommands' work (see README: at most one piece of work
// per run) and returns the exit status: 0, or CLI11's status for a refused
// value (105) when allon or alloff names a zone the configuration does not
// have.
int dispatch(RunFlags& flags, const CommandLine::Named& named);

} // namespace fantune
