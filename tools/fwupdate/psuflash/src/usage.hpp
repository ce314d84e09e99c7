#pragma once

namespace psuflash
{

// The usage text, to standard output.
void print_usage();

} // namespace psuflash
