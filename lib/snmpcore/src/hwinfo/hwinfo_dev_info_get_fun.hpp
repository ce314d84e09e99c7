// Queries of the hardware-information database /var/lib/datacenter.db
// (tables of the central database service): the opener, the configuration
// rows of one device type, and the detail rows of a statement. Values go
// into the statements as bound parameters, never into their text.
#pragma once

#include <cstdint>
#include <sqlite3pp/sqlite3pp.hpp>
#include <string>
#include <variant>
#include <vector>

// One row of hwinfo_hw_cfg_info.
struct CfgInfoRow
{
    std::string devType;
    int32_t devNum = 0;
    std::string devName;
    int32_t persent = 0;
};

// One row of hwinfo_equipment_info (devInfo holds a JSON object).
struct DevInfoRow
{
    std::string devType;
    int32_t devNum = 0;
    std::string devInfo;
};

// A value bound to a statement's next "?".
using QueryParam = std::variant<std::string, int64_t>;

// Opens the database read-write (creating it), without busy handler and
// with a 3000 ms busy timeout. On failure logs "hwinfo db start fail" and
// throws std::exception.
mx::sqlite3pp::database openHwInfoDb();

// Replaces `rows` with the configuration rows of `devType` ("all": every
// row). A failing query is logged; the rows read before it stay.
void getCfgInfoFromQry(mx::sqlite3pp::database& db, const std::string& devType,
                       std::vector<CfgInfoRow>& rows);

// Appends the rows (devType, devNum, devInfo) of `sql` with `params` bound
// in order; rows whose devInfo is NULL are skipped. 0, or -1 (logged) when
// the query fails.
int getDevInfoFromQry(mx::sqlite3pp::database& db, const std::string& sql,
                      std::vector<DevInfoRow>& rows,
                      const std::vector<QueryParam>& params = {});
