/*
 * Writes a fixed usage text to standard output; the tests look for some of its lines as
 * substrings, so editing a line changes what they expect.
 */
#include "usage.hpp"

#include <cstdio>

namespace psuflash
{

void print_usage()
{
    // Each string carries its own newlines, because fputs adds none.
    static const char* const lines[] = {
        "\nI2C Update PSU - Morvex.\n",
        "Usage : i2cupdate <psunumber> <command> \n",
        "\t<command>        can be one of the following:\n",
        "\tpsuNum --version: \tGet psu version\n",
        "\tpsuNum --verify <image file>:   \r Verify \n",
        "\tpsuNum --erase:   \tErase the Eflash\n",
        "\tpsuNum --program <image file>: \t Erase and Program the Eflash\n",
        "\n",
    };
    for (const char* line : lines)
    {
        std::fputs(line, stdout);
    }
}

} // namespace psuflash
