/*
 * Holds the threshold alarm tables: per level a name and two message formats that take the sensor,
 * the threshold and the reading in that order, plus the level and sensor type names.
 * getThreshTypeAndLvl() maps type and level names to their positions in these tables.
 */
#include "tarnel/alarm_text.h"

#include <cstring>

const alarm_info_t alarmInfo[ALARM_LEVEL_COUNT] = {
    {"WarningLow",
     "sensor %s crossed a warning low threshold going low.Threshold=%s "
     "Reading=%s",
     "传感器 %s 低于警告下限阈值 %s，当前读数 %s"},
    {"WarningHigh",
     "sensor %s crossed a warning high threshold going high.Threshold=%s "
     "Reading=%s",
     "传感器 %s 超过警告上限阈值 %s，当前读数 %s"},
    {"CriticalLow",
     "sensor %s crossed a critical low threshold going low.Threshold=%s "
     "Reading=%s",
     "传感器 %s 低于严重下限阈值 %s，当前读数 %s"},
    {"CriticalHigh",
     "sensor %s crossed a critical high threshold going high.Threshold=%s "
     "Reading=%s",
     "传感器 %s 超过严重上限阈值 %s，当前读数 %s"},
    {"NonrecoverableLow",
     "sensor %s crossed a nonrecoverable low threshold going low.Threshold=%s "
     "Reading=%s",
     "传感器 %s 低于不可恢复下限阈值 %s，当前读数 %s"},
    {"NonrecoverableHigh",
     "sensor %s crossed a nonrecoverable high threshold going "
     "high.Threshold=%s Reading=%s",
     "传感器 %s 超过不可恢复上限阈值 %s，当前读数 %s"},
};

const char threshLvl[ALARM_LEVEL_COUNT][ALARM_NAME_SIZE] = {
    "WarningLow",   "WarningHigh",       "CriticalLow",
    "CriticalHigh", "NonrecoverableLow", "NonrecoverableHigh",
};

const char sensorType[SENSOR_TYPE_COUNT][ALARM_NAME_SIZE] = {
    "power", "temperature", "voltage", "current", "fan_tach",
};

// The type and the level are looked up independently, and either output pointer may be null.
int getThreshTypeAndLvl(const char* type, const char* level,
                        uint8_t* type_index, uint8_t* level_index)
{
    // An unknown type leaves *type_index unchanged; "voltage" gives 2.
    if (type != nullptr && type_index != nullptr)
    {
        for (uint8_t i = 0; i < SENSOR_TYPE_COUNT; ++i)
        {
            if (std::strcmp(type, sensorType[i]) == 0)
            {
                *type_index = i;
                break;
            }
        }
    }
    if (level == nullptr)
    {
        // A null level gives -1 whatever the type lookup did.
        return -1;
    }
    int result = 0;
    for (uint8_t i = 0; i < ALARM_LEVEL_COUNT; ++i)
    {
        result = std::strcmp(level, threshLvl[i]);
        if (result == 0)
        {
            if (level_index != nullptr)
            {
                *level_index = i;
            }
            // "CriticalHigh" stores 3 and returns 0.
            return 0;
        }
    }
    // No match returns the non-zero comparison with "NonrecoverableHigh", which may be negative or
    // positive, so callers must test against 0 only.
    return result;
}
