// The statements of the db_operate methods.
//
// Each statement is built twice: the text that runs, where every value of a
// value map is a bound parameter ("?"), and the text that is printed, where
// the values stand in the service's traditional form (integers as decimals,
// texts between double quotes). Names (tables, the columns of a value map
// or of a select, column definitions) and conditions go into the text as
// the caller gave them ("main.t", a quoted name): the caller's SQL, as an
// execSql text is.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace dbhub
{

using Value = std::variant<int32_t, std::string>;
// Ordered by column name, so generated columns come in ascending order.
using ValueMap = std::map<std::string, Value>;

// A refused argument; the caller gets org.freedesktop.DBus.Error.InvalidArgs.
class InvalidArgument : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Statement
{
    std::string run;           // the text prepared, with "?" for values
    std::string shown;         // the text printed, values written in
    std::vector<Value> values; // bound to the "?" in order
};

// "insert into" or "replace into" `table` the columns of `values`; an empty
// map gives an empty statement.
Statement insertInto(const std::string& verb, const std::string& table,
                     const ValueMap& values);
Statement update(const std::string& table, const std::string& condition,
                 const ValueMap& values);
Statement deleteFrom(const std::string& table, const std::string& condition);
Statement select(const std::string& table,
                 const std::vector<std::string>& columns,
                 const std::string& condition);
Statement createTable(const std::string& table,
                      const std::vector<std::string>& definitions,
                      const std::vector<std::string>& keys);
// The caller's text, run as it is.
Statement plain(const std::string& sql);

} // namespace dbhub
