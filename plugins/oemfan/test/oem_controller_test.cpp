// The OEM set-point controller, loaded from liboemfan and run in a zone.
#include "plugin_loader.hpp"
#include "zone_standin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace oemfantest
{
namespace
{

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const double nan = std::numeric_limits<double>::quiet_NaN();

class OemControllerTest : public ::testing::Test
{
protected:
    // Builds an OEM controller named cpu_oem through the loaded library, so zone.requests records
    // its requests under that id.
    std::unique_ptr<pid_control::Controller>
        make(const std::vector<std::string>& inputs, int oemtype,
             double multiple)
    {
        pid_control::ec::OemInfo info;
        info.oemtype = oemtype;
        info.multiple = multiple;
        return plugin.createOem(&zone, "cpu_oem", inputs, info);
    }

    OemfanPlugin plugin{OemfanPlugin::builtPath()};
    ZoneStandin zone;
};

// One row: readings go to inputs in0, in1, … in order, and request is the single value the
// controller should ask the zone for.
struct InputCase
{
    const char* what;
    std::vector<double> readings; // of inputs in0, in1, ...
    double multiple;
    double request;
};

TEST_F(OemControllerTest, RequestsTheLargestInputTimesMultiple)
{
    // The rows trace max × multiple. 55.5 × 1.2 = 66.6. Negatives compare as numbers, so -3 × 2 =
    // -6. NaN readings are passed over, so 10 × 1.5 = 15. With every reading NaN the request is 0,
    // not NaN.
    const InputCase cases[] = {
        {"two readings", {40.0, 55.5}, 1.2, 66.6},
        {"largest first", {70.0, 20.0}, 1.0, 70.0},
        {"all below zero", {-5.0, -3.0}, 2.0, -6.0},
        {"a NaN among numbers", {nan, 10.0, nan}, 1.5, 15.0},
        {"all NaN", {nan, nan}, 1.2, 0.0},
        {"one input", {42.0}, 0.5, 21.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh zone per row, so requests holds only this row's request.
        zone = ZoneStandin();
        std::vector<std::string> names;
        for (size_t i = 0; i < c.readings.size(); ++i)
        {
            names.push_back("in" + std::to_string(i));
            zone.inputs[names.back()] = c.readings[i];
        }
        auto controller = make(names, 0, c.multiple);
        controller->process();
        ASSERT_EQ(zone.requests.size(), 1u);
        EXPECT_DOUBLE_EQ(zone.requests[0].value, c.request);
        EXPECT_EQ(zone.requests[0].id, "cpu_oem");
    }
}

TEST_F(OemControllerTest, InputProcIsNaNWhenNoInputReads)
{
    // The input is read again at each call: NaN while the zone has no reading, and the value once
    // it has one.
    auto controller = make({"missing"}, 0, 1.0);
    EXPECT_TRUE(std::isnan(controller->inputProc()));
    zone.inputs["missing"] = 12.5;
    EXPECT_DOUBLE_EQ(controller->inputProc(), 12.5);
}

TEST_F(OemControllerTest, OtherTypesRequestNothing)
{
    zone.inputs["in"] = 50.0;
    // Types 1, 2 and -1 run without requesting; type 0 is the one that requests in these tests.
    for (int type : {1, 2, -1})
    {
        make({"in"}, type, 1.0)->process();
    }
    EXPECT_THAT(zone.requests, IsEmpty());
}

TEST_F(OemControllerTest, OutputProcRequestsTheValueAndIdIsKept)
{
    auto controller = make({"in"}, 0, 1.0);
    // outputProc() requests the given value as it is, and extraHook() adds no request.
    controller->outputProc(33.0);
    controller->extraHook();
    ASSERT_EQ(zone.requests.size(), 1u);
    EXPECT_EQ(zone.requests[0].value, 33.0);
    EXPECT_EQ(controller->controllerId(), "cpu_oem");
}

TEST_F(OemControllerTest, FactoryRefusesAnEmptyInputList)
{
    try
    {
        // An empty input list makes the factory throw ControllerBuildException.
        make({}, 0, 1.0);
        FAIL() << "no exception";
    }
    catch (const ControllerBuildException& e)
    {
        EXPECT_STREQ(e.what(), "oem controller missing inputs");
    }
}

} // namespace
} // namespace oemfantest
