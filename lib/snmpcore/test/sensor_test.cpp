// getSensorProperty and getDisSensorProperty against the object mapper and
// sensor services of the platform stand-in.
#include "sensor_fixture.hpp"

#include <cmath>
#include <cstring>
#include <gmock/gmock.h>
#include <vector>

namespace snmptest
{
namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* hwmon = "xyz.openbmc_project.HwmonTempSensor";

// Type index 3 reads the sensors under the temperature prefix here and gives them the unit
// DegreesC. Each number is formatted and then trimmed, so 255.0 shows as "255" and 110.25 keeps
// its fraction.
TEST_F(SensorTest, FullRecordOfATemperatureSensor)
{
    serve({service(hwmon, {{std::string(tempPrefix) + "PSU0_Temp",
                            thresholdSensor({{"Value", 23.5},
                                             {"MaxValue", 255.0},
                                             {"MinValue", 0.0},
                                             {"CriticalHigh", 100.0},
                                             {"NonrecoverableHigh", 110.25},
                                             {"NonrecoverableLow", -5.0},
                                             {"WarningHigh", 90.0},
                                             {"WarningLow", -0.25},
                                             {"Functional", true}})}})});
    // The count defaults to 0, so the one record lands at index 0 and the count becomes 1.
    auto list = read(3);
    ASSERT_EQ(list->count, 1u);
    const SensorProperty& s = list->records[0];
    EXPECT_EQ(text(s.name), "PSU0_Temp");
    EXPECT_EQ(text(s.unit), "DegreesC");
    EXPECT_EQ(text(s.value), "23.5");
    EXPECT_EQ(text(s.maxValue), "255");
    EXPECT_EQ(text(s.minValue), "0");
    EXPECT_EQ(text(s.criticalHigh), "100");
    // CriticalLow is not served, so its field falls back to "N/A" rather than staying empty.
    EXPECT_EQ(text(s.criticalLow), "N/A");
    EXPECT_EQ(text(s.nonrecoverableHigh), "110.25");
    EXPECT_EQ(text(s.nonrecoverableLow), "-5");
    EXPECT_EQ(text(s.warningHigh), "90");
    EXPECT_EQ(text(s.warningLow), "-0.25");
    // Status 0 comes from Functional being true with no alarm flag set.
    EXPECT_EQ(s.status, 0u);
    // Shorter texts are NUL-padded to the field's end.
    EXPECT_EQ(std::memcmp(s.name + 9, std::string(55, '\0').data(), 55), 0);
    // Each record read is logged with its index, service and path, which later tests use to see
    // which sensors were reached.
    EXPECT_THAT(stderr_, HasSubstr("getSensorProperty: index=0, service=" +
                                   std::string(hwmon) + ", path=" + tempPrefix +
                                   "PSU0_Temp.\n"));
}

// The cases show the status rule. Functional false gives 2 even when an alarm is raised, and any
// alarm flag that is true gives 1. No flags, or only false flags, gives 0.
TEST_F(SensorTest, StatusFromFunctionalAndAlarmFlags)
{
    struct Case
    {
        const char* name;
        json flags;
        uint32_t status;
    };
    // Names start with A_ to E_ so the mapper's name order matches the order of the cases.
    const std::vector<Case> cases{
        {"A_broken_alarmed",
         {{"Functional", false}, {"CriticalAlarmHigh", true}},
         2},
        {"B_warning_low", {{"Functional", true}, {"WarningAlarmLow", true}}, 1},
        {"C_nonrec_high", {{"NonrecoverableAlarmHigh", true}}, 1},
        {"D_quiet", json::object(), 0},
        {"E_flags_false",
         {{"CriticalAlarmLow", false}, {"WarningAlarmHigh", false}},
         0},
    };
    json objects = json::object();
    for (const auto& c : cases)
    {
        // Each case becomes its own sensor, and Value 40 is added so every object has a reading.
        json props = c.flags;
        props["Value"] = 40.0;
        objects[std::string(tempPrefix) + c.name] = thresholdSensor(props);
    }
    serve({service(hwmon, objects)});
    auto list = read(3);
    ASSERT_EQ(list->count, cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        // Records come back in path name order, so record i belongs to case i.
        EXPECT_EQ(text(list->records[i].name), cases[i].name);
        EXPECT_EQ(list->records[i].status, cases[i].status) << cases[i].name;
    }
}

// One path served by two services yields two records, one per service. The voltage path is left
// out for type 3.
TEST_F(SensorTest, OnlyTheAskedTypeAndOneRecordPerService)
{
    json shared = thresholdSensor({{"Value", 12.0}});
    serve({service(hwmon, {{std::string(tempPrefix) + "Inlet_Temp", shared},
                           {"/xyz/openbmc_project/sensors/voltage/P12V",
                            thresholdSensor({{"Value", 12.1}})}}),
           service("xyz.openbmc_project.PSUSensor",
                   {{std::string(tempPrefix) + "Inlet_Temp", shared}})});
    auto temps = read(3);
    ASSERT_EQ(temps->count, 2u);
    EXPECT_EQ(text(temps->records[0].name), "Inlet_Temp");
    EXPECT_EQ(text(temps->records[1].name), "Inlet_Temp");
    // Type index 4 picks the voltage sensors and the unit Volts.
    auto volts = read(4);
    ASSERT_EQ(volts->count, 1u);
    EXPECT_EQ(text(volts->records[0].name), "P12V");
    EXPECT_EQ(text(volts->records[0].unit), "Volts");
    EXPECT_EQ(text(volts->records[0].value), "12.1");
}

TEST_F(SensorTest, DefaultRecordWhenNothingVisibleOrNoMapper)
{
    // The default is exactly one record named Temp_Sensor with every reading "N/A". Its status is
    // 2, the same as a sensor that is not functional.
    auto expectDefault = [](const SensorPropertyList& list) {
        ASSERT_EQ(list.count, 1u);
        const SensorProperty& s = list.records[0];
        EXPECT_EQ(text(s.name), "Temp_Sensor");
        EXPECT_EQ(text(s.unit), "DegreesC");
        for (const char* field :
             {s.maxValue, s.minValue, s.criticalHigh, s.criticalLow,
              s.nonrecoverableHigh, s.nonrecoverableLow, s.warningHigh,
              s.warningLow, s.value})
        {
            EXPECT_STREQ(field, "N/A");
        }
        EXPECT_EQ(s.status, 2u);
    };

    // Only fans on the bus.
    serve({service("xyz.openbmc_project.FanSensor",
                   {{"/xyz/openbmc_project/sensors/fan_tach/Fan1",
                     thresholdSensor({{"Value", 5000.0}})}})});
    // Only a fan path is on the bus, so no temperature path matches and the default is written.
    expectDefault(*read(3));

    // Every temperature sensor hidden.
    json hidden = thresholdSensor({{"Value", 30.0}});
    // DisplayMode "Invisible" hides the sensor. The skip is logged, and with nothing else left the
    // default follows.
    hidden["xyz.openbmc_project.Sensor.Value"]["properties"]["DisplayMode"] =
        "Invisible";
    serve({service(hwmon, {{std::string(tempPrefix) + "Hidden", hidden}})});
    expectDefault(*read(3));
    EXPECT_THAT(stderr_,
                HasSubstr("getSensorProperty: path=" + std::string(tempPrefix) +
                          "Hidden invisible.\n"));

    // No object mapper: the call fails, the default replaces any count.
    serve({service(hwmon, {{std::string(tempPrefix) + "T",
                            thresholdSensor({{"Value", 1.0}})}})},
          false);
    // A caller's count of 7 is discarded. The failed GetSubTree leaves exactly the single default
    // record.
    auto list = read(3, 7);
    expectDefault(*list);
    EXPECT_THAT(stderr_, HasSubstr("getSensorProperty GetSubTree fail.\n"));
}

// None of the three sensors takes an index when it fails. C_Good is logged at index 0 although it
// is listed third.
TEST_F(SensorTest, AFailedSensorIsSkippedAndTheNextTakesItsPlace)
{
    // The mapper lists a service that is gone and a property of the wrong
    // type; both are skipped like a failed GetAll.
    json wrongType = thresholdSensor({{"Value", 1.0}});
    // MaxValue is served as a string where a double is read, so the whole sensor fails like a
    // failed GetAll.
    wrongType["xyz.openbmc_project.Sensor.Value"]["properties"]["MaxValue"] =
        "high";
    json listed = json::object();
    // A_Gone is listed under a service that nothing serves. Only the canned mapper can list it.
    listed[std::string(tempPrefix) + "A_Gone"] = {
        {"xyz.openbmc_project.Gone", {"xyz.openbmc_project.Sensor.Value"}}};
    listed[std::string(tempPrefix) + "B_Wrong"] = {
        {hwmon, {"xyz.openbmc_project.Sensor.Value"}}};
    listed[std::string(tempPrefix) + "C_Good"] = {
        {hwmon, {"xyz.openbmc_project.Sensor.Value"}}};
    json cannedMapper = {{"service", mapperService}};
    // The canned GetSubTree ignores its arguments and always replies with `listed`. It takes a
    // string, an int and a string array, and returns paths mapped to services mapped to
    // interfaces.
    cannedMapper["objects"]["/xyz/openbmc_project/object_mapper"]
                ["xyz.openbmc_project.ObjectMapper"]["methods"]["GetSubTree"] =
                    {{"in", "sias"},
                     {"out", "a{sa{sas}}"},
                     {"reply", json::array({listed})}};
    json sensors =
        service(hwmon, {{std::string(tempPrefix) + "B_Wrong", wrongType},
                        {std::string(tempPrefix) + "C_Good",
                         thresholdSensor({{"Value", 2.0}})}});
    // withMapper is false, so the built-in mapper does not replace the canned one.
    serve({sensors, cannedMapper}, false);
    auto list = read(3);
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(text(list->records[0].name), "C_Good");
    EXPECT_THAT(stderr_, HasSubstr("getSensorProperty fail, service="
                                   "xyz.openbmc_project.Gone, path=" +
                                   std::string(tempPrefix) + "A_Gone.\n"));
    EXPECT_THAT(stderr_, HasSubstr("getSensorProperty fail, service=" +
                                   std::string(hwmon) + ", path=" + tempPrefix +
                                   "B_Wrong.\n"));
    EXPECT_THAT(stderr_, HasSubstr("index=0, service=" + std::string(hwmon) +
                                   ", path=" + tempPrefix + "C_Good"));
}

// Names are zero-padded to three digits so name order is numeric order. Sensor i reads the value
// i.
json manySensors(int n)
{
    json objects = json::object();
    for (int i = 0; i < n; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "T%03d", i);
        objects[std::string(tempPrefix) + name] =
            thresholdSensor({{"Value", static_cast<double>(i)}});
    }
    return objects;
}

TEST_F(SensorTest, TheListHoldsAtMost128Sensors)
{
    serve({service(hwmon, manySensors(128))});
    // Exactly 128 sensors fill the list without the over-capacity message.
    auto exact = read(3);
    EXPECT_EQ(exact->count, 128u);
    EXPECT_EQ(text(exact->records[127].name), "T127");
    EXPECT_THAT(stderr_, Not(HasSubstr("bigger than sensor max num")));

    serve({service(hwmon, manySensors(130))});
    // With 130 sensors, the one at index 128 is refused and logged. The list keeps 128 records,
    // and the last one holds T127's value "127".
    auto over = read(3);
    EXPECT_EQ(over->count, 128u);
    EXPECT_EQ(text(over->records[127].value), "127");
    EXPECT_THAT(stderr_,
                HasSubstr("getSensorProperty: index=128 is bigger than "
                          "sensor max num(128).\n"));
    // T128 is never logged, so no sensor past the capacity is even read.
    EXPECT_THAT(stderr_, Not(HasSubstr("T128."))) << "not read";
}

// The caller's count is added to the number of sensors found (2 + 5 = 7). New records still start
// at records[0].
TEST_F(SensorTest, ACallersCountIsTheBaseButNeverPassesTheCapacity)
{
    serve({service(hwmon, manySensors(5))});
    auto list = read(3, 2);
    EXPECT_EQ(list->count, 7u);
    EXPECT_EQ(text(list->records[0].name), "T000");

    // 126 + 5 = 131 is capped at 128, yet all five sensors are still written from records[0]
    // through records[4].
    auto full = read(3, 126);
    EXPECT_EQ(full->count, 128u);
    EXPECT_EQ(text(full->records[4].name), "T004");

    // A huge count is capped to 128 as well.
    auto garbage = read(3, 0xFFFFFFF0u);
    EXPECT_EQ(garbage->count, 128u);
}

// A 64-character name fills the field with no NUL, and an 80-character name is cut to its first 64
// characters. Both are read back with an explicit length of 64.
TEST_F(SensorTest, LongNamesFillTheFieldWithoutNul)
{
    std::string exact(64, 'x');
    std::string longer(80, 'y');
    serve({service(hwmon, {{std::string(tempPrefix) + exact,
                            thresholdSensor({{"Value", 1.0}})},
                           {std::string(tempPrefix) + longer,
                            thresholdSensor({{"Value", 1e300}})}})});
    auto list = read(3);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(std::string(list->records[0].name, 64), exact);
    EXPECT_EQ(std::string(list->records[1].name, 64), longer.substr(0, 64));
    // A reading too long for the field is not shown cut.
    EXPECT_EQ(text(list->records[1].value), "N/A");
}

// Index 5 writes no record. The caller's count of 3 is kept, and the fresh list's first name byte
// stays empty.
TEST_F(SensorTest, TypeOutsideTheTableWritesNothing)
{
    serve({service(hwmon, manySensors(1))});
    auto list = read(5, 3);
    EXPECT_EQ(list->count, 3u);
    EXPECT_EQ(list->records[0].name[0], '\0');
}

TEST_F(SensorTest, DiscreteSensors)
{
    // SensorTypeId is served as a u (uint32) and Value as a q (uint16). The bare sensor serves no
    // properties at all.
    serve({service(
        "xyz.openbmc_project.DiscreteSensor",
        {{std::string(discreteRoot) + "/os_status",
          discreteSensor({{"Info", "OS boot completed"},
                          {"SensorType", "OS Boot"},
                          {"SensorTypeId", {{"sig", "u"}, {"value", 31}}},
                          {"Value", {{"sig", "q"}, {"value", 3}}}})},
         {std::string(discreteRoot) + "/bare",
          discreteSensor(json::object())}})});
    auto list = readDiscrete();
    ASSERT_EQ(list->count, 2u);
    // The stand-in's mapper lists paths in name order.
    const DisSensorProperty& bare = list->records[0];
    EXPECT_EQ(text(bare.name), "bare");
    // A missing text property reads "N/A" and a missing number reads 65535.
    EXPECT_EQ(text(bare.info), "N/A");
    EXPECT_EQ(text(bare.sensorType), "N/A");
    EXPECT_EQ(bare.sensorTypeId, 65535u);
    EXPECT_EQ(bare.value, 65535u);
    const DisSensorProperty& os = list->records[1];
    EXPECT_EQ(text(os.name), "os_status");
    EXPECT_EQ(text(os.info), "OS boot completed");
    EXPECT_EQ(text(os.sensorType), "OS Boot");
    EXPECT_EQ(os.sensorTypeId, 31u);
    EXPECT_EQ(os.value, 3u);
}

TEST_F(SensorTest, DiscreteDefaultWhenNoneOrNoMapper)
{
    // The discrete default is one record named DiscreteSensor, with "N/A" text and 65535 numbers.
    auto expectDefault = [](const DisSensorPropertyList& list) {
        ASSERT_EQ(list.count, 1u);
        EXPECT_EQ(text(list.records[0].name), "DiscreteSensor");
        EXPECT_EQ(text(list.records[0].info), "N/A");
        EXPECT_EQ(list.records[0].sensorTypeId, 65535u);
        EXPECT_EQ(list.records[0].value, 65535u);
    };
    // Only temperature sensors are served, so there is no path under the discrete root.
    serve({service(hwmon, manySensors(2))});
    expectDefault(*readDiscrete());
    // Without a mapper, GetSubTree fails and its failure is logged. The same default is written.
    serve({service(hwmon, manySensors(2))}, false);
    expectDefault(*readDiscrete());
    EXPECT_THAT(stderr_, HasSubstr("getDisSensorProperty GetSubTree fail.\n"));
}

TEST(OptimizeSensorValue, TrimsFormattedReadings)
{
    // Trailing zeros and a bare trailing point are dropped. "nan" alone becomes "N/A", while
    // "-nan", the infinities and the empty text pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"23.500", "23.5"},
        {"12.000", "12"},
        {"100.000", "100"},
        {"0.000", "0"},
        {"-0.250", "-0.25"},
        {"nan", "N/A"},
        {"-nan", "-nan"},
        {"inf", "inf"},
        {"-inf", "-inf"},
        {"0", "0"},
        {"", ""},
    };
    for (const auto& [in, expected] : cases)
    {
        char value[64];
        char out[64];
        // Each input is copied into a 64-byte writable buffer, the same size as a record's value
        // field.
        std::snprintf(value, sizeof(value), "%s", in.c_str());
        optimizeSensorValue(value, out);
        EXPECT_EQ(std::string(out), expected) << in;
    }
}

} // namespace
} // namespace snmptest
