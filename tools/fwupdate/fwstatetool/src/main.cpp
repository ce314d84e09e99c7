// fwstatetool: the firmware state library from the shell.
#include "commands.hpp"

#include <cstdio>
#include <exception>
#include <tarnel/log_text.h>

int main(int argc, char** argv)
{
    try
    {
        return fwstatetool::run(argc, argv);
    }
    catch (const std::exception& e)
    {
        // No system bus, for one: an error, not an abort.
        tarnel_print_text(stderr, "fwstatetool: %s\n", e.what());
        return -1;
    }
}
