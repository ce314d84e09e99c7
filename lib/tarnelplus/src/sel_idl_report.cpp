// selAndIdlReport: one sensor event to the fault log, the event log or
// both.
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

constexpr uint32_t deassertBit = 0x80000000u;

struct SensorEvent
{
    std::string logtype = "undefined";
    std::string type;
    std::string name;
    uint8_t sensortype = 0;
    uint8_t offset = 0;
    uint8_t eventdata2 = 0;
    uint8_t eventdata3 = 0;
    std::string errlvl;
    int assert = 0;
    std::vector<std::string> params;
    uint8_t confirmcount = 0;

    std::string sensorName() const
    {
        return type + ":" + name;
    }
    uint32_t code() const
    {
        return sensortype + (offset << 8) + (eventdata2 << 16) +
               (static_cast<uint32_t>(eventdata3) << 24);
    }
    std::string param(std::size_t n) const
    {
        return n < params.size() ? params[n] : std::string();
    }
};

SensorEvent readItems(const std::vector<std::string>& items)
{
    SensorEvent e;
    for (const std::string& text : items)
    {
        Item item = splitItem(text);
        std::string value(item.value);
        switch (matchKey(item.key,
                         {"logtype_s", "type_s", "name_s", "sensortype",
                          "offset", "eventdata2", "eventdata3", "errlvl_s",
                          "assert", "param1_s", "param2_s", "param3_s",
                          "param4_s", "param5_s", "param6_s", "confirmcount"}))
        {
            case 0:
                e.logtype = value;
                break;
            case 1:
                e.type = value;
                break;
            case 2:
                e.name = value;
                break;
            case 3:
                e.sensortype = lowByte(value);
                break;
            case 4:
                e.offset = lowByte(value);
                break;
            case 5:
                e.eventdata2 = lowByte(value);
                break;
            case 6:
                e.eventdata3 = lowByte(value);
                break;
            case 7:
                e.errlvl = value;
                break;
            case 8:
                e.assert = direction(value);
                break;
            case 9:
            case 10:
            case 11:
            case 12:
            case 13:
            case 14:
                e.params.push_back(value);
                break;
            case 15:
                e.confirmcount = lowByte(value);
                break;
            default:
                break;
        }
    }
    return e;
}

uint32_t levelNumber(const std::string& level)
{
    const std::pair<const char*, uint32_t> levels[] = {
        {"Info", 6}, {"Warning", 4}, {"Critical", 2}, {"Nonrecoverable", 2}};
    for (const auto& [text, number] : levels)
    {
        if (level.find(text) != std::string::npos)
        {
            return number;
        }
    }
    return 0;
}

bool toFaultLog(const SensorEvent& e)
{
    uint32_t code = e.code();
    if (e.assert == 1)
    {
        code |= deassertBit;
    }
    for (int i = 0; i < deliveryTries; ++i)
    {
        if (report_idl(code, e.type, e.name, e.errlvl, e.assert == 1,
                       e.params) != 0)
        {
            tarnel_print_text(
                stderr,
                "selAndIdlReport:idl Reporting Success:eventcode=%d,"
                "type=%s,name=%s,assert=%d.\n",
                static_cast<int>(code), e.type.c_str(), e.name.c_str(),
                e.assert);
            return true;
        }
        pauseBetweenTries();
    }
    return false;
}

bool toEventLog(const SensorEvent& e)
{
    std::string message;
    std::string data = "CALLOUT_DEVICE_PATH=" + e.sensorName();
    if (e.errlvl.find("High") != std::string::npos ||
        e.errlvl.find("Low") != std::string::npos)
    {
        message = "xyz.openbmc_project.Sensor.Threshold.Error." + e.errlvl;
        data += "|SENSOR_DATA=" + e.param(1) + "|SENSOR_THRESH=" + e.param(0);
    }
    else
    {
        message = "xyz.openbmc_project.DiscreteSensor.Error.status";
        data += "|SENSOR_DATA=0|SENSOR_INFO=0|CALLOUT_IPMI_DISCRETE_SENSOR=" +
                std::to_string(e.sensortype) + "&" + std::to_string(e.offset);
    }
    const char* method =
        e.assert == 0 ? "CommitWithLvl" : "CommitResolvedWithLvl";
    uint32_t level = levelNumber(e.errlvl);
    for (int i = 0; i < deliveryTries; ++i)
    {
        if (report_log(message, method, level, data) != 0)
        {
            tarnel_print_text(
                stderr,
                "selAndIdlReport:sel Reporting Success:additional=%s,"
                "assert=%d\n",
                data.c_str(), e.assert);
            return true;
        }
        pauseBetweenTries();
    }
    return false;
}

ConfirmTables<std::pair<std::string, uint32_t>>& confirmTables()
{
    static ConfirmTables<std::pair<std::string, uint32_t>> tables;
    return tables;
}

} // namespace

} // namespace tarnelplus

int selAndIdlReport(char const* format, ...)
{
    using namespace tarnelplus;
    va_list args;
    va_start(args, format);
    std::vector<std::string> items = fill_iovec_sprintf(format, args);
    va_end(args);

    SensorEvent e = readItems(items);
    if (e.logtype == "undefined")
    {
        e.logtype = get_report_logType();
    }
    if (e.confirmcount != 0)
    {
        auto outcome = confirmTables().sight(
            {e.sensorName(), e.code()}, e.assert == 1, e.confirmcount,
            [&e](uint8_t remaining) {
                tarnel_print_text(stderr,
                                  "selAndIdlReport: sensorName=%s,eventcode=%d,"
                                  "count=%d.\n",
                                  e.sensorName().c_str(),
                                  static_cast<int>(e.code()), remaining);
            });
        if (outcome == Outcome::HeldBack)
        {
            return 0;
        }
    }

    // Any other log type (the empty text too) sends nothing and succeeds.
    bool toIdl = e.logtype == "idl" || e.logtype == "all";
    bool toSel = e.logtype == "sel" || e.logtype == "all";
    bool ok = true;
    if (toIdl && !toFaultLog(e))
    {
        ok = false;
    }
    if (toSel && !toEventLog(e))
    {
        ok = false;
    }
    if (!ok)
    {
        tarnel_print_text(
            stderr,
            "selAndIdlReport:Reporting Failure:logtype=%s,type=%s,"
            "name=%s,assert=%d.\n",
            e.logtype.c_str(), e.type.c_str(), e.name.c_str(), e.assert);
        return 0;
    }
    return 1;
}
