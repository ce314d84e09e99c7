// The sensor configuration, read at start: a usable one gives one object
// per sensor before "pin"; any unusable entry refuses the whole of it with
// a log line, and the daemon still runs with "pin" alone.
#include "histrecd_fixture.hpp"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace histrecd::test
{
namespace
{

using nlohmann::json;
using ::testing::Each;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAreArray;

// A case is run by writing `file` as the configuration's text, or by making `notAFile` at the
// path, before a fresh recorder starts; with neither set the path stays empty. The listed nodes
// never include "pin", which the test adds to every case.
struct ConfigCase
{
    const char* what;
    std::optional<std::string> file; // nullopt: no file at all
    std::vector<std::string> nodes;  // the sensor objects expected
    // Only a non-empty text is checked, and it need only appear inside some captured line.
    std::string logged;              // a log line expected ("" none)
    // Something other than a file at the path.
    std::optional<testbench::NotAFile> notAFile = std::nullopt;
};

// Compact JSON text; cases that need text no JSON value can give, such as an unterminated object,
// pass the raw text instead.
std::string config(const json& value)
{
    return value.dump();
}

// Every generated "pathN" names this service; these cases check which objects exist, not what they
// read.
const char* service = "xyz.openbmc_project.HwmonTempSensor";

// "count" and that many sensors T1, T2...
json sensors(const json& count, int named)
{
    // The count is stored as given, so sensors(2.5, 3) writes count 2.5 with T1 to T3: the loader
    // truncates to 2 and ignores the third entry.
    json value = {{"count", count}};
    for (int i = 1; i <= named; ++i)
    {
        value["name" + std::to_string(i)] = "T" + std::to_string(i);
        value["path" + std::to_string(i)] = service;
    }
    return value;
}

// The names sensors() writes, T1 up to T`count`, as an expected object list.
std::vector<std::string> sensorNames(int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
    {
        names.push_back("T" + std::to_string(i));
    }
    return names;
}

// The longest name the loader accepts and the shortest it refuses.
const std::string name63(63, 'T');
const std::string name64(64, 'T');

// The log texts are matched as the loader writes them, including "hanld  name fail" with two
// blanks for a missing name and "hanld name fail" with one for a missing path.
const std::vector<ConfigCase> configCases = {
    {"two sensors",
     config({{"count", 2},
             {"name1", "CPU_TEMP_01"},
             {"path1", service},
             {"name2", "CPU_TEMP_02"},
             {"path2", service}}),
     {"CPU_TEMP_01", "CPU_TEMP_02"},
     "sensor object name is name2"},
    {"a name of 63 characters",
     config({{"count", 1}, {"name1", name63}, {"path1", service}}),
     {name63},
     ""},
    {"no file", std::nullopt, {}, "Unable to open JSON file"},
    {"not JSON", "{\"count\": 1,", {}, "Failed parsing json file"},
    {"not an object", "[1, 2]", {}, "Failed parsing json file"},
    {"nested deeper than any configuration",
     testbench::deeplyNestedJson(
         R"({"count": 1, "name1": "A", "path1": "s", "other": )", "}", 30000),
     {},
     "not read: nested deeper than 64 levels"},
    {"count 0", config({{"count", 0}}), {}, "sensor count is illegal"},
    {"count 17", config({{"count", 17}}), {}, "sensor count is illegal"},
    {"count a text", config({{"count", "1"}}), {}, "sensor count is illegal"},
    {"count 2.5 reads 2", config(sensors(2.5, 3)), sensorNames(2), ""},
    {"count 16.5 reads 16", config(sensors(16.5, 16)), sensorNames(16), ""},
    {"count 0.5 reads 0",
     config(sensors(0.5, 1)),
     {},
     "sensor count is illegal"},
    {"count 17.5 reads 17",
     config(sensors(17.5, 17)),
     {},
     "sensor count is illegal"},
    {"no count",
     config({{"name1", "A"}, {"path1", service}}),
     {},
     "sensor count is missing"},
    {"path2 missing",
     config({{"count", 2}, {"name1", "A"}, {"path1", service}, {"name2", "B"}}),
     {},
     "hanld name fail"},
    {"name2 missing",
     config({{"count", 2}, {"name1", "A"}, {"path1", service}}),
     {},
     "hanld  name fail"},
    {"a name of 64 characters",
     config({{"count", 1}, {"name1", name64}, {"path1", service}}),
     {},
     "sensor name " + name64 + " is longer than 63 characters"},
    {"a dash in a name",
     config({{"count", 1}, {"name1", "CPU-TEMP"}, {"path1", service}}),
     {},
     "sensor name CPU-TEMP is not a valid object path element"},
    {"a slash in a name",
     config({{"count", 1}, {"name1", "CPU/TEMP"}, {"path1", service}}),
     {},
     "sensor name CPU/TEMP is not a valid object path element"},
    {"an empty name",
     config({{"count", 1}, {"name1", ""}, {"path1", service}}),
     {},
     "sensor name  is not a valid object path element"},
    {"a control character in a name",
     config({{"count", 1}, {"name1", "A\nforged line"}, {"path1", service}}),
     {},
     "sensor name A\\nforged line is not a valid object path element"},
    {"a name twice",
     config({{"count", 2},
             {"name1", "A"},
             {"path1", service},
             {"name2", "A"},
             {"path2", service}}),
     {},
     "sensor name A is used twice"},
    {"the power node's name",
     config({{"count", 1}, {"name1", "pin"}, {"path1", service}}),
     {},
     "sensor name pin is used twice"},
    {"a name that is a number",
     config({{"count", 1}, {"name1", 7}, {"path1", service}}),
     {},
     "sensor name1 is not a text"},
    {"a service that is null",
     config({{"count", 1}, {"name1", "A"}, {"path1", nullptr}}),
     {},
     "sensor path1 is not a text"},
    {"a directory",
     std::nullopt,
     {},
     "a directory, not a regular file",
     testbench::NotAFile::directory},
    {"a FIFO",
     std::nullopt,
     {},
     "a FIFO, not a regular file",
     testbench::NotAFile::fifo},
    {"a link to the zero device",
     std::nullopt,
     {},
     "a character device, not a regular file",
     testbench::NotAFile::zeroDevice},
    {"a file of 1 MiB is read whole",
     config({{"count", 1},
             {"name1", "A"},
             {"path1", service},
             {"pad", std::string(1 << 20, ' ')}}),
     {"A"},
     ""},
};

class HistrecdConfig : public HistrecdTest
{};

// One test walks the whole table; SCOPED_TRACE tags any failure with the case's `what`.
TEST_F(HistrecdConfig, aConfigurationGivesAllItsSensorsOrNone)
{
    for (const auto& c : configCases)
    {
        SCOPED_TRACE(c.what);
        // Clears whatever the previous case left at the path (a file, directory, FIFO or link), so
        // each case starts from nothing.
        std::filesystem::remove_all(root.at(configPath));
        if (c.file)
        {
            writeConfig(*c.file);
        }
        if (c.notAFile)
        {
            testbench::makeNotAFile(root.at(configPath), *c.notAFile);
        }
        // Cleared before the start, so lines from the previous case's recorder cannot satisfy this
        // case.
        syslog.clear();
        ASSERT_TRUE(startRecorder());

        std::vector<std::string> expected = c.nodes;
        // The power node is registered after the sensors whatever the configuration held, so it is
        // expected even with no file.
        expected.push_back("pin");
        EXPECT_THAT(records.nodes(), UnorderedElementsAreArray(expected));
        // 96 is ring 0's slot count; reading it shows the "pin" object answers properties, not
        // only that it appears in introspection.
        EXPECT_EQ(records.count("pin", "1day_count"), 96u);
        if (!c.logged.empty())
        {
            EXPECT_THAT(syslog.lines(),
                        ::testing::Contains(HasSubstr(c.logged)));
        }
        // The fixed texts end with their own newline, not a written "\n".
        EXPECT_THAT(syslog.lines(), Each(Not(EndsWith("\\n"))));
        // A refused configuration leaves the daemon running; stopping it lets the next case start
        // the same Daemon on a new configuration.
        EXPECT_TRUE(recorder.running());
        recorder.stop();
    }
}

} // namespace
} // namespace histrecd::test
