// fantune: the fan debug tool. A client of the fan mode manager and the
// editor of the PID debug overlay; see README.md.
#include "command_line.hpp"
#include "dispatch.hpp"
#include "log.hpp"
#include "tarnel/log_text.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    fantune::CommandLine commandLine;
    if (auto exitCode = commandLine.parse(argc, argv))
    {
        return *exitCode;
    }
    auto& flags = commandLine.flags();
    if (flags.verbose)
    {
        tarnel_print_text(stderr, "----debug fan test Logging enabled------ "
                                  "\n");
        tarnel_print_text(stderr, "Version is %s\n", fantune::versionText);
    }
    std::string text;
    for (int i = 0; i < argc; ++i)
    {
        text += " ";
        text += argv[i];
    }
    FANTUNE_LOG("DEBUG FAN:%s\n", text.c_str());

    fantune::dispatch(flags, commandLine.named());
    return 0;
}
