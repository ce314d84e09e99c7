// The exit status of a stop, in-process: the count of timer errors, held
// within the 8 bits a status keeps.
#include "exit_status.hpp"

#include <cstdint>
#include <gtest/gtest.h>

namespace
{

TEST(StopExitStatus, IsTheCountClampedTo255)
{
    const struct
    {
        std::uint32_t timerErrors;
        int status;
    } cases[] = {
        {0, 0},     {1, 1},     {254, 254},        {255, 255},
        {256, 255}, {512, 255}, {UINT32_MAX, 255},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(tarnel::stopExitStatus(c.timerErrors), c.status)
            << c.timerErrors << " timer errors";
    }
}

} // namespace
