/* Alarm text tables: the six threshold levels with their alarm texts and
 * the five sensor types, read-only data of libtarnel.
 *
 * Each alarm format takes three strings, in this order: sensor name,
 * threshold, reading. Compiles as C and C++. */
#ifndef TARNEL_ALARM_TEXT_H
#define TARNEL_ALARM_TEXT_H

#include "tarnel/export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define ALARM_NAME_SIZE 100
#define ALARM_TEXT_SIZE 1000
#define ALARM_LEVEL_COUNT 6
#define SENSOR_TYPE_COUNT 5

typedef struct
{
    char name[ALARM_NAME_SIZE];   /* threshold level name */
    char eninfo[ALARM_TEXT_SIZE]; /* English format: name, threshold,
                                     reading */
    char cninfo[ALARM_TEXT_SIZE]; /* Chinese format, same conversions */
} alarm_info_t;

/* "WarningLow" ... "NonrecoverableHigh" with their texts. */
TARNEL_API extern const alarm_info_t alarmInfo[ALARM_LEVEL_COUNT];
/* Threshold level names; the index is the threshold level code. */
TARNEL_API extern const char threshLvl[ALARM_LEVEL_COUNT][ALARM_NAME_SIZE];
/* Sensor type names; the index is the sensor type code. */
TARNEL_API extern const char sensorType[SENSOR_TYPE_COUNT][ALARM_NAME_SIZE];

/* Stores the index of `type` in sensorType through `type_index` (unchanged
 * when not found) and the index of `level` in threshLvl through
 * `level_index` (unchanged when not found). Returns 0 when the level was
 * found, non-zero otherwise; the type does not change the result. */
TARNEL_API int getThreshTypeAndLvl(const char* type, const char* level,
                                   uint8_t* type_index, uint8_t* level_index);

#ifdef __cplusplus
}
#endif

#endif
