// One event of the event log as a line of sel_info.csv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace seldump
{

// The columns of one tblsel row the export reads.
struct SelRow
{
    std::int64_t id = 0;
    std::int64_t tms = 0; // milliseconds since the epoch
    std::string_view msg;
    std::int64_t res = 0;
    std::int64_t sev = 0;
    std::string_view atl;
};

inline constexpr std::string_view kHeader =
    "Id,Severity level,Event type,Date,Sensor Type,Sensor Name,Message,"
    "Status\r\n";

// "High", "Medium" or "Low" for a syslog severity 0-7, else "".
std::string_view severityLevel(std::int64_t sev);
// "Emergency" ... "Debug" for a syslog severity 0-7, else "".
std::string_view eventType(std::int64_t sev);

// The time at UTC+08:00 as "%Y/%m/%d %H:%M:%S", computed in 64 bits.
std::string dateText(std::int64_t tms);

struct SensorReference
{
    std::string_view type;
    std::string_view name;
};

// Sensor type and name from an additional-data text that begins with
// "CALLOUT_DEVICE_PATH="; both empty for any other text.
SensorReference sensorReference(std::string_view atl);

// The message identifier without its namespace prefix; an identifier with
// neither known prefix is shown whole.
std::string_view messageText(std::string_view msg);

// Appends `field` to `line`, quoted as CSV requires when it holds a comma,
// a double quote, CR or LF (quotes doubled); other fields as they are.
void appendField(std::string& line, std::string_view field);

// Replaces `line` with the CSV line of `row`, ending in CR LF.
void composeLine(const SelRow& row, std::string& line);

} // namespace seldump
