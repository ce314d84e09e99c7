// psuflash: reads the firmware version of the PSUs or programs new PSU
// firmware from an Intel-hex image over I2C.
#include "update.hpp"

#include <cstdio>
#include <exception>
#include <tarnel/log_text.h>

int main(int argc, char** argv)
{
    try
    {
        return psuflash::run(argc, argv);
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stdout, "psuflash: %s\n", e.what());
        return -1;
    }
}
