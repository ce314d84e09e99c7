/*
 * Turns a successful start into a failure carrying the exception's message when the connect
 * callback then throws; a failed start is returned unchanged.
 */
#include "testbench/started.hpp"

#include <exception>

namespace testbench
{

::testing::AssertionResult
    connectOnceStarted(::testing::AssertionResult started,
                       const std::function<void()>& connect)
{
    if (!started)
    {
        return started;
    }
    try
    {
        connect();
    }
    catch (const std::exception& e)
    {
        return ::testing::AssertionFailure()
               << "started, but could not connect: " << e.what();
    }
    return started;
}

} // namespace testbench
