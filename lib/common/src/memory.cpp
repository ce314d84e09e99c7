#include "tarnel/memory.hpp"

#include <malloc.h>

namespace tarnel
{

void releaseFreedMemory() noexcept
{
    malloc_trim(0);
}

} // namespace tarnel
