/*
 * One State for the whole process, made at the first call.
 */
#include "state.hpp"

namespace psuflash
{

State& state()
{
    static State s;
    return s;
}

} // namespace psuflash
