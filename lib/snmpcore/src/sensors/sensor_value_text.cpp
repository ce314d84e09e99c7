// optimizeSensorValue: the trimmed text of a "%.3lf" reading.
#include "snmpcore/snmpcore.h"

#include <cstring>

extern "C" SNMPCORE_API void optimizeSensorValue(char* value, char* out)
{
    if (value == nullptr || out == nullptr)
    {
        return;
    }
    std::size_t len = std::strlen(value);
    // Trailing zeros go, the first character always stays.
    while (len > 1 && value[len - 1] == '0')
    {
        value[--len] = '\0';
    }
    if (len > 1 && value[len - 1] == '.')
    {
        value[--len] = '\0';
    }
    if (std::strcmp(value, "nan") == 0)
    {
        std::strcpy(value, "N/A");
    }
    std::strcpy(out, value);
}
