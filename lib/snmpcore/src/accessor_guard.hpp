// The last line of defence of every exported accessor: nothing it throws
// may reach the agent. The families catch what they expect where it
// happens; this catches the rest (an allocation failure, a surprise from a
// library), prints "<accessor>: unexpected failure: <what>." and lets the
// caller write its family's failure result.
#pragma once

#include "tarnel/log_text.h"

#include <cstdio>
#include <exception>

namespace snmpcore
{

// Runs `body`; on an exception prints the line and runs `onFailure`
// (which must not throw). Returns true when `body` completed.
template <typename Body, typename OnFailure>
bool guardAccessor(const char* accessor, Body&& body,
                   OnFailure&& onFailure) noexcept
{
    try
    {
        body();
        return true;
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stderr, "%s: unexpected failure: %s.\n", accessor,
                          e.what());
    }
    catch (...)
    {
        tarnel_print_text(stderr, "%s: unexpected failure.\n", accessor);
    }
    try
    {
        onFailure();
    }
    catch (...)
    {}
    return false;
}

} // namespace snmpcore
