// The base of the D-Bus accessor tests: one private bus for the whole test
// program (the library keeps its connection for the life of the process,
// as in the agent) and the stand-in serving the platform on it.
#pragma once

#include "platform/standin.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <testbench/testbench.hpp>

namespace snmptest
{

class BusSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        bus_ = new testbench::PrivateBus();
    }
    static void TearDownTestSuite()
    {
        delete bus_;
        bus_ = nullptr;
    }

    inline static testbench::PrivateBus* bus_ = nullptr;
    std::unique_ptr<platform::Standin> standin_;
    std::string stderr_;
};

} // namespace snmptest
