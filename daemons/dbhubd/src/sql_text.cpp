/*
 * Builds the SQL texts of the db_operate methods as Statements: the run text has "?" where each
 * value goes, and the shown text has the value written in by shownValue. insertInto and update
 * walk the ValueMap once, so the names, placeholders, shown values and bound values all follow the
 * map's ascending name order. An empty map gives a default Statement with empty texts and no
 * values. Statements without values go through plain, which puts the same text in both forms.
 */
#include "sql_text.hpp"

namespace dbhub
{

namespace
{

// Puts sep between items but not before the first; no items give an empty string.
std::string join(const std::vector<std::string>& items, const char* sep)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
    {
        out += (i == 0 ? "" : sep) + items[i];
    }
    return out;
}

std::string shownValue(const Value& value)
{
    if (const auto* i = std::get_if<int32_t>(&value))
    {
        return std::to_string(*i);
    }
    return "\"" + std::get<std::string>(value) + "\"";
}

// An empty condition adds no where clause, so the statement reaches every row of the table.
std::string conditionPart(const std::string& condition)
{
    return condition.empty() ? std::string() : " where " + condition;
}

} // namespace

Statement insertInto(const std::string& verb, const std::string& table,
                     const ValueMap& values)
{
    Statement st;
    if (values.empty())
    {
        return st;
    }
    std::vector<std::string> names;
    std::vector<std::string> marks;
    std::vector<std::string> shown;
    for (const auto& [name, value] : values)
    {
        names.push_back(name);
        marks.push_back("?");
        shown.push_back(shownValue(value) + " ");
        st.values.push_back(value);
    }
    // For {a: 1, b: "x"} into t, run becomes "insert into t (a, b)  values (?, ?) ;" and values
    // holds 1, then "x".
    std::string head =
        verb + " " + table + " (" + join(names, ", ") + ") " + " values (";
    st.run = head + join(marks, ", ") + ") ;";
    st.shown = head + join(shown, ", ") + ") ;";
    return st;
}

Statement update(const std::string& table, const std::string& condition,
                 const ValueMap& values)
{
    Statement st;
    if (values.empty())
    {
        return st;
    }
    std::vector<std::string> run;
    std::vector<std::string> shown;
    for (const auto& [name, value] : values)
    {
        run.push_back(name + "=?");
        shown.push_back(name + "=" + shownValue(value));
        st.values.push_back(value);
    }
    std::string head = "update " + table + " set ";
    std::string tail = conditionPart(condition) + ";";
    st.run = head + join(run, ", ") + tail;
    st.shown = head + join(shown, ", ") + tail;
    return st;
}

Statement deleteFrom(const std::string& table, const std::string& condition)
{
    return plain("delete from " + table + conditionPart(condition) + ";");
}

Statement select(const std::string& table,
                 const std::vector<std::string>& columns,
                 const std::string& condition)
{
    return plain("select " + join(columns, ", ") + " from " + table +
                 conditionPart(condition) + ";");
}

Statement createTable(const std::string& table,
                      const std::vector<std::string>& definitions,
                      const std::vector<std::string>& keys)
{
    // Each definition is followed by ", " so the PRIMARY KEY clause closes the list: {"a int", "b
    // text"} with key a gives "create table if not exists t (a int, b text, PRIMARY KEY (a));".
    std::string sql = "create table if not exists " + table + " (";
    for (const auto& definition : definitions)
    {
        sql += definition + ", ";
    }
    sql += "PRIMARY KEY (" + join(keys, ", ") + "))" + ";";
    return plain(sql);
}

Statement plain(const std::string& sql)
{
    return Statement{sql, sql, {}};
}

} // namespace dbhub
