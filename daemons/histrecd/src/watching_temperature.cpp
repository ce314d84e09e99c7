#include "watching_temperature.h"

#include "history_data.h"
#include "tarnel/json_depth.hpp"
#include "tarnel/log.h"
#include "tarnel/object_path.hpp"
#include "tarnel/read_file.hpp"
#include "tarnel/root_path.h"
#include "tarnel/sdbus_property.hpp"
#include "watching_power.h"

#include <cerrno>
#include <cjson/cJSON.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

constexpr const char* configPath =
    "/etc/default/historydata/sensor_manu_config.json";

// The parsed configuration, which the sensor table points into; kept for
// the life of the process.
cJSON* configRoot = nullptr;

// The parsed configuration file, or NULL after a log line. Only a regular
// file is read, whole: a FIFO, a device or a directory at the path is
// refused before it is opened.
cJSON* readConfig(const std::string& path)
{
    auto file = tarnel::readRegularFile(path);
    if (file.status == tarnel::FileText::Status::cannotOpen)
    {
        TARNEL_LOG("Unable to open JSON file %s\n", path.c_str());
        return nullptr;
    }
    if (!file.ok())
    {
        TARNEL_LOG("Sensor file %s not read: %s\n", path.c_str(),
                   file.reason.c_str());
        return nullptr;
    }
    if (!tarnel::jsonDepthWithin(file.text))
    {
        TARNEL_LOG("Sensor file %s not read: %s\n", path.c_str(),
                   tarnel::jsonTooDeepText);
        return nullptr;
    }
    cJSON* root = cJSON_ParseWithLength(file.text.data(), file.text.size());
    if (root == nullptr || !cJSON_IsObject(root))
    {
        TARNEL_LOG("Failed parsing json file %s\n", path.c_str());
        cJSON_Delete(root);
        return nullptr;
    }
    return root;
}

// "count" as a number of sensors from 1 to 16, or -1 after a log line. A
// number that is not whole counts by its integer part (2.5 is 2).
int sensorCount(const cJSON* root)
{
    const cJSON* count = cJSON_GetObjectItem(root, "count");
    if (count == nullptr)
    {
        TARNEL_LOG("sensor count is missing\n");
        return -1;
    }
    const double value = std::trunc(cJSON_GetNumberValue(count));
    if (!cJSON_IsNumber(count) || value < 1 || value > HISTORY_SENSOR_MAX)
    {
        TARNEL_LOG("sensor count is illegal\n");
        return -1;
    }
    return static_cast<int>(value);
}

// A name already taken by an earlier sensor or by the power node.
bool nameTaken(const history_sensor_t* sensors, int count, const char* name)
{
    if (std::strcmp(name, HISTORY_POWER_NODE) == 0)
    {
        return true;
    }
    for (int i = 0; i < count; ++i)
    {
        if (std::strcmp(sensors[i].name, name) == 0)
        {
            return true;
        }
    }
    return false;
}

// A sensor name that can be a node: at most 63 characters, one object path
// element, not used before. False after a log line.
bool usableName(const history_sensor_t* sensors, int count, const char* name)
{
    if (std::strlen(name) > HISTORY_NAME_MAX)
    {
        TARNEL_LOG("sensor name %s is longer than %d characters\n", name,
                   HISTORY_NAME_MAX);
        return false;
    }
    if (!tarnel::isObjectPathElement(name))
    {
        TARNEL_LOG("sensor name %s is not a valid object path element\n", name);
        return false;
    }
    if (nameTaken(sensors, count, name))
    {
        TARNEL_LOG("sensor name %s is used twice\n", name);
        return false;
    }
    return true;
}

// The text of `key`, or NULL: with `absent` set when there is no such
// key (the caller says which), else after a log line that it is not a
// text.
const char* textItem(const cJSON* root, const char* key, bool& absent)
{
    const cJSON* item = cJSON_GetObjectItem(root, key);
    absent = item == nullptr;
    if (absent)
    {
        return nullptr;
    }
    if (!cJSON_IsString(item))
    {
        TARNEL_LOG("sensor %s is not a text\n", key);
        return nullptr;
    }
    return cJSON_GetStringValue(item);
}

// Fills `sensors` from the configuration: the number of sensors, or -1
// after a log line when any entry is unusable.
int readSensors(const cJSON* root, history_sensor_t* sensors)
{
    const int count = sensorCount(root);
    if (count < 0)
    {
        return -1;
    }
    for (int i = 0; i < count; ++i)
    {
        char key[16];
        std::snprintf(key, sizeof(key), "name%d", i + 1);
        TARNEL_LOG("sensor object name is %s\n", key);
        bool absent = false;
        const char* name = textItem(root, key, absent);
        if (absent)
        {
            // The system's texts: two blanks for a name, one for a service.
            TARNEL_LOG("hanld  name fail\n");
        }
        if (name == nullptr || !usableName(sensors, i, name))
        {
            return -1;
        }
        std::snprintf(key, sizeof(key), "path%d", i + 1);
        const char* service = textItem(root, key, absent);
        if (absent)
        {
            TARNEL_LOG("hanld name fail\n");
        }
        if (service == nullptr)
        {
            return -1;
        }
        sensors[i] = {name, service};
    }
    return count;
}

// The sensors of the configuration file into the sensor table; the parsed
// file stays in memory, as the table points into it.
void loadSensorTable()
{
    cJSON* root = readConfig(tarnel::rootPath(configPath));
    if (root == nullptr)
    {
        return;
    }
    history_sensor_t sensors[HISTORY_SENSOR_MAX] = {};
    const int count = readSensors(root, sensors);
    if (count < 0)
    {
        cJSON_Delete(root);
        return;
    }
    configRoot = root;
    for (int i = 0; i < count; ++i)
    {
        history_state.sensors[i] = sensors[i];
    }
    history_state.sensor_count = count;
}

const char* sensorService(const char* name)
{
    for (int i = 0; i < history_state.sensor_count; ++i)
    {
        if (std::strcmp(history_state.sensors[i].name, name) == 0)
        {
            return history_state.sensors[i].service;
        }
    }
    return nullptr;
}

} // namespace

// Before main: the node list is complete when main registers the objects.
__attribute__((constructor)) void watching_temperature_load(void)
{
    loadSensorTable();
    for (int i = 0; i < history_state.sensor_count; ++i)
    {
        const char* name = history_state.sensors[i].name;
        if (history_node_add(name, watching_temperature_read) < 0)
        {
            TARNEL_LOG("Register watching node %s failed. %s\n", name,
                       std::strerror(errno));
            break;
        }
    }
    if (history_node_add(HISTORY_POWER_NODE, watching_power_read) < 0)
    {
        TARNEL_LOG("Register watching node %s failed. %s\n", HISTORY_POWER_NODE,
                   std::strerror(errno));
    }
}

int watching_temperature_read(const char* name, double* value)
{
    const char* service = sensorService(name);
    if (service == nullptr)
    {
        return -ENOENT;
    }
    char path[sizeof("/xyz/openbmc_project/sensors/temperature/") +
              HISTORY_NAME_MAX];
    std::snprintf(path, sizeof(path),
                  "/xyz/openbmc_project/sensors/temperature/%s", name);
    const auto reading = tarnel::sd::getProperty<double>(
        history_state.bus, service, path, "xyz.openbmc_project.Sensor.Value",
        "Value");
    if (reading.failed == tarnel::sd::PropertyStep::read)
    {
        TARNEL_LOG("Read %s's value failed. %s\n", "myvalue",
                   std::strerror(-reading.error));
    }
    if (!reading)
    {
        return reading.error;
    }
    *value = reading.value;
    return 0;
}
