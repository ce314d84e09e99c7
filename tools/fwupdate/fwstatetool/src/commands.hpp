// The command table of fwstatetool: command word -> subcommand word ->
// handler. A handler gets the count and the array of its arguments
// (Para3 first) and returns the tool's result.
#pragma once

#include <map>
#include <string>

namespace fwstatetool
{

using Handler = int (*)(int count, char** args);
using CommandTable = std::map<std::string, std::map<std::string, Handler>>;

CommandTable commandTable();

// One run of the tool on main's arguments; the result is the exit status.
int run(int argc, char** argv);

} // namespace fwstatetool
