// A fixture's start that also connects what the case talks to the daemon
// through, answering the start's result: the case asserts it, and so stops
// at a start that failed.
//
//   [[nodiscard]] ::testing::AssertionResult start()
//   {
//       return testbench::connectOnceStarted(daemon.start(), [&] {
//           client = std::make_unique<testbench::BusClient>();
//       });
//   }
//   ...
//   ASSERT_TRUE(start());
#pragma once

#include <functional>
#include <gtest/gtest.h>

namespace testbench
{

// `started` (what Daemon::start(), restart() or startAll() answered) once
// `connect` has run, which it does only when the start succeeded. A
// `connect` that throws fails the result with what it says.
[[nodiscard]] ::testing::AssertionResult
    connectOnceStarted(::testing::AssertionResult started,
                       const std::function<void()>& connect);

} // namespace testbench
