#pragma once

namespace fwstatetool
{

// The operator's usage text, to standard output.
void printUsage();

} // namespace fwstatetool
