// getSensorProperty and getDisSensorProperty: the sensors the object mapper
// lists, one GetAll per sensor service, into the caller's list.
#include "../accessor_guard.hpp"
#include "../text_field.hpp"
#include "sensor_types.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/shared_bus.hpp"
#include "tarnel/log_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <sdbus-c++/Error.h>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace
{

using snmpcore::copyText;
using tarnel::dbus::PropertyMap;

// Threshold sensors are found under this root by their Value interface; a type's pathPrefix then
// picks the sensors of that type.
constexpr const char* sensorsRoot = "/xyz/openbmc_project/sensors";
constexpr const char* sensorValueInterface = "xyz.openbmc_project.Sensor.Value";
constexpr const char* discreteRoot = "/xyz/openbmc_project/discrete_sensors";
constexpr const char* discreteInterface = "xyz.openbmc_project.Sensor.DValue";

// A property present with another type than the one it has on the
// platform: the sensor is reported like a failed GetAll.
class WrongType : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Returns nullopt when the property is absent, which is shown as "N/A" or the absent number. It
// throws WrongType when the property holds another type, so the whole sensor is dropped by
// walkSensors' catch.
template <typename T>
std::optional<T> property(const PropertyMap& properties, const char* name)
{
    auto found = properties.find(name);
    if (found == properties.end())
    {
        return std::nullopt;
    }
    if (!found->second.containsValueOfType<T>())
    {
        throw WrongType(std::string(name) + " has type " +
                        found->second.peekValueType());
    }
    return found->second.get<T>();
}

// Adds one record to a list's count, which never passes the capacity (a
// caller may hand in any count).
void countOneMore(uint32_t& count)
{
    // Example: a count of 5 becomes 6. A count at or above SENSOR_MAX_NUM ends at SENSOR_MAX_NUM.
    count = std::min<uint32_t>(count, SENSOR_MAX_NUM - 1) + 1;
}

// The reading as value text: "%.3lf", trimmed.
void valueText(char (&field)[SENSOR_TEXT_SIZE], std::optional<double> value)
{
    if (!value)
    {
        copyText(field, "N/A");
        return;
    }
    char text[SENSOR_TEXT_SIZE];
    // snprintf returns the length it would have written, so a negative result or one reaching the
    // buffer size means the text was cut.
    int n = std::snprintf(text, sizeof(text), "%.3lf", *value);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof(text))
    {
        // Too large for the field: say so rather than show a cut number.
        copyText(field, "N/A");
        return;
    }
    char trimmed[SENSOR_TEXT_SIZE];
    // Trims trailing zeros and then a trailing dot: 12.500 gives "12.5", 3.000 gives "3", and
    // "nan" gives "N/A". It edits `text` in place, which is why a local buffer is used.
    optimizeSensorValue(text, trimmed);
    copyText(field, trimmed);
}

uint32_t sensorStatus(const PropertyMap& properties)
{
    // An absent Functional counts as functional. Only an explicit false gives NOT_FUNCTIONAL, and
    // that wins over any alarm.
    auto functional = property<bool>(properties, "Functional");
    if (functional && !*functional)
    {
        return SENSOR_STATUS_NOT_FUNCTIONAL;
    }
    // The first alarm that is true decides. An absent alarm counts as false, but a non-bool alarm
    // throws WrongType.
    for (const char* alarm :
         {"NonrecoverableAlarmLow", "NonrecoverableAlarmHigh",
          "CriticalAlarmHigh", "CriticalAlarmLow", "WarningAlarmLow",
          "WarningAlarmHigh"})
    {
        if (property<bool>(properties, alarm).value_or(false))
        {
            return SENSOR_STATUS_ALARM;
        }
    }
    return SENSOR_STATUS_NORMAL;
}

void fillSensor(SensorProperty& record, const snmpcore::SensorType& type,
                const std::string& path, const PropertyMap& properties)
{
    // Read everything first: a property of the wrong type leaves the
    // record untouched.
    static constexpr const char* numbers[] = {
        "MaxValue",    "MinValue",           "CriticalHigh",
        "CriticalLow", "NonrecoverableHigh", "NonrecoverableLow",
        "WarningHigh", "WarningLow",         "Value"};
    // Every property read may throw, so all nine values and the status are gathered before any
    // field of the record is written.
    std::optional<double> values[std::size(numbers)];
    for (std::size_t i = 0; i < std::size(numbers); ++i)
    {
        values[i] = property<double>(properties, numbers[i]);
    }
    uint32_t status = sensorStatus(properties);

    // The name is the path with the prefix's length cut off; min keeps substr in range for a
    // shorter path. For example, the fan_tach prefix followed by "Fan0" gives "Fan0".
    copyText(record.name, std::string_view(path).substr(
                              std::min(path.size(), type.pathPrefix.size())));
    copyText(record.unit, type.unit);
    // The pointers follow the order of `numbers`, so values[i] lands in the field of the same
    // name.
    char(*fields[])[SENSOR_TEXT_SIZE] = {&record.maxValue,
                                         &record.minValue,
                                         &record.criticalHigh,
                                         &record.criticalLow,
                                         &record.nonrecoverableHigh,
                                         &record.nonrecoverableLow,
                                         &record.warningHigh,
                                         &record.warningLow,
                                         &record.value};
    for (std::size_t i = 0; i < std::size(numbers); ++i)
    {
        valueText(*fields[i], values[i]);
    }
    record.status = status;
}

void fillDiscrete(DisSensorProperty& record, const std::string& path,
                  const PropertyMap& properties)
{
    // All four reads come first, so a wrong-typed property throws before the record is touched.
    auto info = property<std::string>(properties, "Info");
    auto sensorType = property<std::string>(properties, "SensorType");
    auto typeId = property<uint32_t>(properties, "SensorTypeId");
    auto value = property<uint16_t>(properties, "Value");

    std::string_view name(path);
    std::string_view root(discreteRoot);
    // A path outside discreteRoot is kept whole as the name.
    if (name.substr(0, root.size()) == root)
    {
        name.remove_prefix(root.size());
        if (!name.empty() && name.front() == '/')
        {
            name.remove_prefix(1);
        }
    }
    copyText(record.name, name);
    copyText(record.info, info.value_or("N/A"));
    copyText(record.sensorType, sensorType.value_or("N/A"));
    record.sensorTypeId = typeId.value_or(SNMP_ABSENT_NUMBER);
    record.value = value ? *value : SNMP_ABSENT_NUMBER;
}

// The properties of one sensor service, or none after the failure line.
std::optional<PropertyMap> readSensor(const char* accessor,
                                      const std::string& service,
                                      const std::string& path)
{
    // Only a D-Bus error is logged and turned into nullopt; any other exception goes to the
    // caller, outside walkSensors' try.
    try
    {
        return tarnel::dbus::getAllProperties(tarnel::dbus::processBus(),
                                              service, path, "");
    }
    catch (const sdbus::Error&)
    {}
    tarnel_print_text(stderr, "%s fail, service=%s, path=%s.\n", accessor,
                      service.c_str(), path.c_str());
    return std::nullopt;
}

std::optional<std::vector<tarnel::dbus::SubTreeObject>>
    sensorObjects(const char* accessor, const char* root, const char* iface)
{
    try
    {
        // Depth 0 asks the object mapper for the whole subtree under `root`.
        return tarnel::dbus::getSubTree(tarnel::dbus::processBus(), root, 0,
                                        {iface});
    }
    catch (const sdbus::Error&)
    {
        tarnel_print_text(stderr, "%s GetSubTree fail.\n", accessor);
        return std::nullopt;
    }
}

void bigger(const char* accessor, int index)
{
    tarnel_print_text(stderr,
                      "%s: index=%d is bigger than sensor max num(%d).\n",
                      accessor, index, SENSOR_MAX_NUM);
}

// Walks the subtree in reply order: objects whose path holds `prefix`
// (any object for an empty prefix), one GetAll per service. `fill` gets the
// next free position and the properties and says whether it wrote a record
// there; at most 128 records are written.
template <typename Fill>
void walkSensors(const char* self,
                 const std::vector<tarnel::dbus::SubTreeObject>& objects,
                 std::string_view prefix, Fill&& fill)
{
    // `index` counts the records written, not the objects visited.
    int index = 0;
    for (const auto& object : objects)
    {
        // Objects without the prefix anywhere in their path, or without services, are skipped
        // before the capacity check, so they never cause the "bigger" message.
        if (object.path.find(prefix) == std::string::npos ||
            object.services.empty())
        {
            continue;
        }
        // Reached when the records are full and another matching object remains.
        if (index >= SENSOR_MAX_NUM)
        {
            bigger(self, index);
            return;
        }
        // Each service of an object is read on its own, so an object served by two services can
        // give two records.
        for (std::size_t s = 0; s < object.services.size(); ++s)
        {
            const std::string& service = object.services[s].first;
            tarnel_print_text(stderr, "%s: index=%d, service=%s, path=%s.\n",
                              self, index, service.c_str(),
                              object.path.c_str());
            auto properties = readSensor(self, service, object.path);
            try
            {
                // A failed GetAll, or a fill that returns false, leaves `index` alone, so the next
                // record reuses the position. An exception from fill is logged and that service is
                // skipped.
                if (properties && fill(index, object.path, *properties))
                {
                    ++index;
                }
            }
            catch (const std::exception&)
            {
                tarnel_print_text(stderr, "%s fail, service=%s, path=%s.\n",
                                  self, service.c_str(), object.path.c_str());
            }
            // Stops early only when this object has more services. After the last service, the
            // check at the next matching object reports instead, and after the last matching
            // object the walk ends without a message.
            if (index >= SENSOR_MAX_NUM && s + 1 < object.services.size())
            {
                bigger(self, index);
                return;
            }
        }
    }
}

// A DisplayMode of another type or value counts as visible.
bool invisible(const PropertyMap& properties)
{
    auto mode = properties.find("DisplayMode");
    return mode != properties.end() &&
           mode->second.containsValueOfType<std::string>() &&
           mode->second.get<std::string>() == "Invisible";
}

void readThresholdSensors(SensorPropertyList* list, uint32_t typeIndex)
{
    static constexpr const char* self = "getSensorProperty";
    const snmpcore::SensorType* type = snmpcore::sensorType(typeIndex);
    if (type == nullptr)
    {
        tarnel_print_text(stderr, "%s: typeIndex=%" PRIu32 " is unknown.\n",
                          self, typeIndex);
        return;
    }
    auto objects = sensorObjects(self, sensorsRoot, sensorValueInterface);
    if (!objects)
    {
        // A failed GetSubTree leaves one default record for the type.
        setDefaultSensorProperty(list, typeIndex);
        return;
    }
    walkSensors(
        self, *objects, type->pathPrefix,
        [&](int index, const std::string& path, const PropertyMap& properties) {
            if (invisible(properties))
            {
                tarnel_print_text(stderr, "%s: path=%s invisible.\n", self,
                                  path.c_str());
                return false;
            }
            fillSensor(list->records[index], *type, path, properties);
            countOneMore(list->count);
            return true;
        });
    // When nothing was counted, one default record is written, so the list is never handed back
    // empty.
    if (list->count == 0)
    {
        setDefaultSensorProperty(list, typeIndex);
    }
}

void readDiscreteSensors(DisSensorPropertyList* list)
{
    static constexpr const char* self = "getDisSensorProperty";
    auto objects = sensorObjects(self, discreteRoot, discreteInterface);
    if (!objects)
    {
        setDefaultDisSensorProperty(list);
        return;
    }
    walkSensors(
        self, *objects, "",
        [&](int index, const std::string& path, const PropertyMap& properties) {
            // Discrete sensors have no visibility filter: every service whose GetAll succeeds
            // gives a record.
            fillDiscrete(list->records[index], path, properties);
            countOneMore(list->count);
            return true;
        });
    if (list->count == 0)
    {
        setDefaultDisSensorProperty(list);
    }
}

} // namespace

extern "C"
{
// Writes one record named after the type, with every value "N/A" and status NOT_FUNCTIONAL. A null
// list or an unknown typeIndex leaves the list untouched.
SNMPCORE_API void setDefaultSensorProperty(SensorPropertyList* list,
                                           uint32_t typeIndex)
{
    const snmpcore::SensorType* type = snmpcore::sensorType(typeIndex);
    if (list == nullptr || type == nullptr)
    {
        return;
    }
    list->count = 1;
    SensorProperty& record = list->records[0];
    copyText(record.name, type->typeName);
    copyText(record.unit, type->unit);
    // The fields decay to char*, which is why the width is passed explicitly here.
    for (char* field : {record.maxValue, record.minValue, record.criticalHigh,
                        record.criticalLow, record.nonrecoverableHigh,
                        record.nonrecoverableLow, record.warningHigh,
                        record.warningLow, record.value})
    {
        copyText(field, SENSOR_TEXT_SIZE, "N/A");
    }
    record.status = SENSOR_STATUS_NOT_FUNCTIONAL;
}

SNMPCORE_API void setDefaultDisSensorProperty(DisSensorPropertyList* list)
{
    if (list == nullptr)
    {
        return;
    }
    list->count = 1;
    DisSensorProperty& record = list->records[0];
    copyText(record.name, "DiscreteSensor");
    copyText(record.info, "N/A");
    copyText(record.sensorType, "N/A");
    record.sensorTypeId = SNMP_ABSENT_NUMBER;
    record.value = SNMP_ABSENT_NUMBER;
}

SNMPCORE_API void getSensorProperty(SensorPropertyList* list,
                                    uint32_t typeIndex)
{
    if (list == nullptr)
    {
        return;
    }
    // The second callable writes the default record only while the count is still 0, so records
    // already written are kept.
    snmpcore::guardAccessor(
        "getSensorProperty", [&] { readThresholdSensors(list, typeIndex); },
        [&] {
            if (list->count == 0)
            {
                setDefaultSensorProperty(list, typeIndex);
            }
        });
}

SNMPCORE_API void getDisSensorProperty(DisSensorPropertyList* list)
{
    if (list == nullptr)
    {
        return;
    }
    snmpcore::guardAccessor(
        "getDisSensorProperty", [&] { readDiscreteSensors(list); },
        [&] {
            if (list->count == 0)
            {
                setDefaultDisSensorProperty(list);
            }
        });
}

} // extern "C"
