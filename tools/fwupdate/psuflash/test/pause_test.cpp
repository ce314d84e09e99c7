// The protocol waits and TARNEL_PSUFLASH_PAUSE_SCALE, in-process: the
// variable shortens them only with the hardware simulator preloaded. meson
// runs this program twice, with the variable set both times: once bare
// (PauseOfARealPsu) and once under the simulator (PauseOfASimulatedPsu).
#include "pause.hpp"

#include <gtest/gtest.h>

namespace
{

using namespace std::chrono_literals;

TEST(PauseOfARealPsu, TheVariableIsIgnored)
{
    ASSERT_NE(std::getenv("TARNEL_PSUFLASH_PAUSE_SCALE"), nullptr);
    EXPECT_EQ(psuflash::pauseScale(), 1.0);
    EXPECT_EQ(psuflash::scaledPause(15s), 15s);
    EXPECT_EQ(psuflash::scaledPause(200ms), 200ms);
}

TEST(PauseOfASimulatedPsu, TheVariableShortensEveryWait)
{
    ASSERT_NE(std::getenv("TARNEL_PSUFLASH_PAUSE_SCALE"), nullptr);
    EXPECT_EQ(psuflash::pauseScale(), 0.25);
    EXPECT_EQ(psuflash::scaledPause(4s), 1s);
    EXPECT_EQ(psuflash::scaledPause(200ms), 50ms);
}

} // namespace
