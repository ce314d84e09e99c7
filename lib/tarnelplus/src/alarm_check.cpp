// alarmAndBackToCheck: an alarm to the event log only, with the texts the
// caller composed.
#include "confirm_table.hpp"
#include "report_args.hpp"
#include "report_delivery.hpp"
#include "tarnel/log_text.h"
#include "tarnelplus/event_report.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace tarnelplus
{

namespace
{

// The fields one alarm call supplies, each set from the item whose key contains its name. Fields
// with no such item keep these defaults.
struct Alarm
{
    uint8_t errlvl = 0;
    std::string sensorname;
    std::string value;
    std::string loginfo;
    std::string ipmiinfo;
    int assert = 0;
    uint8_t confirmcount = 0;
};

// Items whose key contains none of the names are skipped, and a later item with the same name
// overwrites an earlier one. lowByte and direction throw std::invalid_argument on a non-numeric
// value, and the exception leaves alarmAndBackToCheck.
Alarm readItems(const std::vector<std::string>& items)
{
    Alarm a;
    for (const std::string& text : items)
    {
        Item item = splitItem(text);
        std::string value(item.value);
        // The first name in this order that occurs in the key wins. For example, a key
        // "loginfo_value" matches "value" (index 2) before "loginfo" (index 3).
        switch (matchKey(item.key, {"errlvl", "sensorname", "value", "loginfo",
                                    "ipmiinfo", "assert", "confirmcount"}))
        {
            case 0:
                a.errlvl = lowByte(value);
                break;
            case 1:
                a.sensorname = value;
                break;
            case 2:
                a.value = value;
                break;
            case 3:
                a.loginfo = value;
                break;
            case 4:
                a.ipmiinfo = value;
                break;
            case 5:
                a.assert = direction(value);
                break;
            case 6:
                a.confirmcount = lowByte(value);
                break;
            default:
                break;
        }
    }
    return a;
}

// One pair of tables for the whole process, keyed by sensor name and IPMI info, created on first
// use.
ConfirmTables<std::pair<std::string, std::string>>& confirmTables()
{
    static ConfirmTables<std::pair<std::string, std::string>> tables;
    return tables;
}

} // namespace

} // namespace tarnelplus

// Returns 1 only when the logging service answered with a non-zero value. Returns 0 when the alarm
// was held back for confirmation or every delivery try failed.
int alarmAndBackToCheck(char const* format, ...)
{
    using namespace tarnelplus;
    va_list args;
    va_start(args, format);
    // The variadic arguments are format/value pairs ended by a NULL format. They are turned into
    // "key=value" items between va_start and va_end.
    std::vector<std::string> items = fill_iovec_sprintf(format, args);
    va_end(args);

    Alarm a = readItems(items);
    // A zero confirmcount reports at once. With confirmcount 2, the first sighting stores
    // remaining 1 and the second (within 5 s) counts it down to 0; both are held back, and the
    // third reports.
    if (a.confirmcount != 0)
    {
        auto outcome = confirmTables().sight(
            {a.sensorname, a.ipmiinfo}, a.assert == 1, a.confirmcount,
            [&a](uint8_t remaining) {
                // Called only on a counted-down step, with the count as it stood before the
                // decrement.
                tarnel_print_text(stderr,
                                  "alarmAndBackToCheck: sensorName=%s,"
                                  "ipmiSensorInfo=%s,count=%d.\n",
                                  a.sensorname.c_str(), a.ipmiinfo.c_str(),
                                  remaining);
            });
        if (outcome == Outcome::HeldBack)
        {
            return 0;
        }
    }

    // The text written into the shared memory segment for the logging service, with the fields
    // joined by "|".
    std::string data = "CALLOUT_DEVICE_PATH=" + a.sensorname +
                       "|SENSOR_DATA=" + a.value + "|SENSOR_INFO=" + a.loginfo +
                       "|CALLOUT_IPMI_DISCRETE_SENSOR=" + a.ipmiinfo;
    // Direction 0 commits the error; any other direction commits it as resolved.
    const char* method =
        a.assert == 0 ? "CommitWithLvl" : "CommitResolvedWithLvl";
    // report_log gives 0 on any failure, so the first non-zero answer ends the loop. A failed try
    // is followed by a pause, including the last one.
    for (int i = 0; i < deliveryTries; ++i)
    {
        if (report_log("xyz.openbmc_project.DiscreteSensor.Error.status",
                       method, a.errlvl, data) != 0)
        {
            tarnel_print_text(stderr,
                              "Alarm Reporting Success:Name=%s,ipmiInfo=%s,"
                              "assert=%d\n",
                              a.sensorname.c_str(), a.ipmiinfo.c_str(),
                              a.assert);
            return 1;
        }
        pauseBetweenTries();
    }
    tarnel_print_text(stderr,
                      "Alarm Reporting Failure:Name=%s,ipmiInfo=%s,assert=%d\n",
                      a.sensorname.c_str(), a.ipmiinfo.c_str(), a.assert);
    return 0;
}
