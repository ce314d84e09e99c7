// The JSON builders of liboemfan, called through the loaded library.
#include "plugin_loader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace oemfantest
{
namespace
{

using nlohmann::json;
using ::testing::HasSubstr;

// One row of the table: the JSON text, the oemtype and multiple expected in the record afterwards,
// and the expected error text.
struct OemCase
{
    const char* config;
    int oemtype;
    double multiple;
    const char* error; // a part of the error text, nullptr: no error
};

// Each case starts from a record holding 7 and 9.5, so an expected 9.5 means "multiple" was never
// read or its read failed. {"oemtype": true} reads as 1 and skips "multiple". 0.9 truncates to 0,
// so "multiple" 2 is read. -2147483648.5 truncates toward zero and fits an int.
TEST(BuildOemPidFromJson, FillsTheRecordOrThrows)
{
    OemfanPlugin plugin(OemfanPlugin::builtPath());
    // Untouched members keep 7 and 9.5.
    const OemCase cases[] = {
        {R"({"oemtype": 0, "multiple": 1.2})", 0, 1.2, nullptr},
        {R"({"oemtype": 0, "multiple": 3})", 0, 3.0, nullptr},
        {R"({"oemtype": 1})", 1, 9.5, nullptr},
        {R"({"oemtype": true, "multiple": 2})", 1, 9.5, nullptr},
        {R"({"oemtype": false, "multiple": 2})", 0, 2.0, nullptr},
        {R"({"oemtype": 0.9, "multiple": 2})", 0, 2.0, nullptr},
        {R"({"oemtype": "0", "multiple": 2})", 7, 9.5,
         "type must be number, but is string"},
        {R"({"oemtype": 0, "multiple": true})", 0, 9.5,
         "type must be number, but is boolean"},
        {R"({"oemtype": 0})", 0, 9.5, "key 'multiple' not found"},
        {R"({"multiple": 2})", 7, 9.5, "key 'oemtype' not found"},
        {R"([0, 1])", 7, 9.5, "cannot use at() with array"},
        // Numbers an int cannot hold are refused, not wrapped to 0.
        {R"({"oemtype": 4294967296, "multiple": 2})", 7, 9.5,
         "oem controller \"oemtype\" out of range: 4294967296"},
        {R"({"oemtype": 1e10, "multiple": 2})", 7, 9.5,
         "oem controller \"oemtype\" out of range: 10000000000.0"},
        {R"({"oemtype": -2147483649, "multiple": 2})", 7, 9.5,
         "out of range: -2147483649"},
        {R"({"oemtype": -2147483648.5})", -2147483648, 9.5, nullptr},
    };
    for (const auto& c : cases)
    {
        // Labels every failure with the JSON text of its case.
        SCOPED_TRACE(c.config);
        pid_control::ec::OemInfo info;
        // No case writes 7 or 9.5, so a kept value can be told apart from a written one.
        info.oemtype = 7;
        info.multiple = 9.5;
        try
        {
            // Every case text is valid JSON, so only the builder can throw here.
            plugin.buildOemPid(json::parse(c.config), &info);
            // Reaching this line in a case that expects an error fails that case.
            EXPECT_EQ(c.error, nullptr) << "no exception";
        }
        // The JSON library's errors, and ControllerBuildException.
        catch (const std::exception& e)
        {
            // An exception in a case that expects none ends the test at once, with the exception's
            // text in the message.
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
        // Also checked after a throw: fields written before the failing read keep their new
        // values. For example, {"oemtype": 0, "multiple": true} leaves oemtype 0 but multiple 9.5.
        EXPECT_EQ(info.oemtype, c.oemtype);
        EXPECT_DOUBLE_EQ(info.multiple, c.multiple);
    }
    // A null record must return before anything is read. The test fails only if this throws or
    // crashes.
    plugin.buildOemPid(json::parse(R"({"oemtype": 0, "multiple": 1})"),
                       nullptr);
}

// The fan builder's row: the expected type, isWeights and both limits, then the expected error
// text.
struct FanCase
{
    const char* config;
    int type;
    bool isWeights;
    int min;
    int max;
    const char* error;
};

// Each record starts as 7, true, -1 and -2. "isWeights": 1 writes the limits 1 and 2 before
// throwing, so isWeights stays true. "outLim_max": 1e10 fails after outLim_min 30 has been
// written. 30.7 truncates to 30, and an absent isWeights reads as false. oemFantype 3 returns
// before touching the rest.
TEST(BuildOemFanPidFromJson, FillsTheRecordOrThrows)
{
    OemfanPlugin plugin(OemfanPlugin::builtPath());
    // Untouched members keep 7, true, -1 and -2.
    const FanCase cases[] = {
        {R"({"oemFantype": 0, "outLim_min": 30, "outLim_max": 100,
             "isWeights": false})",
         0, false, 30, 100, nullptr},
        {R"({"oemFantype": 0, "outLim_min": 0, "outLim_max": 0,
             "isWeights": true})",
         0, true, 0, 0, nullptr},
        {R"({"oemFantype": 0, "outLim_min": 30.7, "outLim_max": 80})", 0, false,
         30, 80, nullptr},
        {R"({"oemFantype": 3})", 3, true, -1, -2, nullptr},
        {R"({"oemFantype": 0, "outLim_min": 1, "outLim_max": 2,
             "isWeights": 1})",
         0, true, 1, 2, "type must be boolean, but is number"},
        {R"({"oemFantype": 0, "outLim_max": 2})", 0, true, -1, -2,
         "key 'outLim_min' not found"},
        {R"({"oemFantype": 0, "outLim_min": "30", "outLim_max": 2})", 0, true,
         -1, -2, "type must be number, but is string"},
        {R"("fan")", 7, true, -1, -2, "cannot use at() with string"},
        // Numbers an int cannot hold are refused, not made a limit of
        // their own (2147483648 became a negative upper limit: PWM 0).
        {R"({"oemFantype": 0, "outLim_min": 30, "outLim_max": 1e10})", 0, true,
         30, -2,
         "oem fan controller \"outLim_max\" out of range: 10000000000.0"},
        {R"({"oemFantype": 0, "outLim_min": 30, "outLim_max": 2147483648})", 0,
         true, 30, -2,
         "oem fan controller \"outLim_max\" out of range: 2147483648"},
        {R"({"oemFantype": 0, "outLim_min": -1e300, "outLim_max": 100})", 0,
         true, -1, -2, "\"outLim_min\" out of range: -1e+300"},
        {R"({"oemFantype": 4294967296, "outLim_min": 30, "outLim_max": 100})",
         7, true, -1, -2,
         "oem fan controller \"oemFantype\" out of range: 4294967296"},
        {R"({"oemFantype": 0, "outLim_min": 0, "outLim_max": 2147483647})", 0,
         false, 0, 2147483647, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.config);
        pid_control::ec::OemFanInfo info;
        info.oemFantype = 7;
        info.isWeights = true;
        info.outLim_min = -1;
        info.outLim_max = -2;
        try
        {
            // Fields are read in the order type, outLim_min, outLim_max, isWeights, and that order
            // decides which values a failing case has already written.
            plugin.buildOemFanPid(json::parse(c.config), &info);
            EXPECT_EQ(c.error, nullptr) << "no exception";
        }
        // The JSON library's errors, and ControllerBuildException.
        catch (const std::exception& e)
        {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
        // Checked after a throw as well, so these lines also show how much of the record was
        // filled before the error.
        EXPECT_EQ(info.oemFantype, c.type);
        EXPECT_EQ(info.isWeights, c.isWeights);
        EXPECT_EQ(info.outLim_min, c.min);
        EXPECT_EQ(info.outLim_max, c.max);
    }
    // This config has no limits and would throw "key 'outLim_min' not found" if a record were
    // given. With a null record, the builder must return first.
    plugin.buildOemFanPid(json::parse(R"({"oemFantype": 0})"), nullptr);
}

} // namespace
} // namespace oemfantest
