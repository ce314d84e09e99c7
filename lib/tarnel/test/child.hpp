// The test bench's child processes (testbench/child.hpp) under the names
// this library's tests use.
#pragma once

#include "testbench/child.hpp"

namespace tarnel::test
{

using testbench::childSucceeded;
using testbench::otherUser;
using testbench::runAsOtherUser;
using testbench::runAsUser;
using testbench::runInChild;
using testbench::Signal;
using testbench::startChild;
using testbench::thirdUser;

} // namespace tarnel::test
