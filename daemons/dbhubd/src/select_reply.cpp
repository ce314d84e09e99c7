#include "select_reply.hpp"

#include "json_text.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <tarnel/log_text.h>
#include <tarnel/temp_file.hpp>
#include <unistd.h>

namespace dbhub
{

namespace
{

// Printed lines go out once this much is waiting.
constexpr std::size_t printBlockBytes = 64 * 1024;

std::vector<std::string> columnNames(mx::sqlite3pp::query& query,
                                     const std::vector<std::string>& requested)
{
    const int count = query.column_count();
    if (static_cast<size_t>(count) == requested.size())
    {
        return requested;
    }
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
    {
        const char* name = query.column_name(i);
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

// One member of a row's object: a distinct column name, written once, with
// the result columns that carry it (the last of them with a value is
// written).
struct Member
{
    std::string first; // {"name":
    std::string next;  // ,"name":
    std::vector<int> columns;
};

// The members in the order of the JSON object callers know: by name, byte
// by byte.
std::vector<Member> membersOf(const std::vector<std::string>& names)
{
    std::map<std::string, std::vector<int>> byName;
    for (size_t i = 0; i < names.size(); ++i)
    {
        byName[names[i]].push_back(static_cast<int>(i));
    }
    std::vector<Member> members;
    for (auto& [name, columns] : byName)
    {
        TextBuffer key;
        appendJsonString(key, name.data(), name.size());
        key += ':';
        members.push_back({"{" + std::string(key.view()),
                           "," + std::string(key.view()), std::move(columns)});
    }
    return members;
}

// What follows each column's value in the printed line, the name escaped
// as a log line's outside text.
std::vector<std::string> printedNames(const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    for (const auto& name : names)
    {
        out.push_back(" columnName " + tarnel::escapeLogText(name) + "\t");
    }
    return out;
}

std::string tooLarge(std::size_t limit)
{
    return "the answer is longer than the " + std::to_string(limit) +
           " bytes a bus message can carry";
}

// One column of the current row, read once for the answer and the printed
// line: an integer (as a 32-bit number) or a real as its text, or a text.
// Blobs and NULLs have no value.
struct Cell
{
    enum Kind
    {
        none,
        number,
        text
    };

    // The column's value is read through its sqlite3_value, which the
    // statement keeps until its next step (one call into the connection
    // per column, where each sqlite3_column_* call is one).
    void read(sqlite3_stmt* row, int column)
    {
        sqlite3_value* value = sqlite3_column_value(row, column);
        switch (sqlite3_value_type(value))
        {
            case SQLITE_INTEGER:
                kind = number;
                digits.setInteger(sqlite3_value_int(value));
                break;
            case SQLITE_FLOAT:
                kind = number;
                digits.setReal(sqlite3_value_double(value));
                break;
            case SQLITE_TEXT:
                kind = text;
                bytes = {
                    reinterpret_cast<const char*>(sqlite3_value_text(value)),
                    static_cast<std::size_t>(sqlite3_value_bytes(value))};
                break;
            default:
                kind = none;
                break;
        }
    }

    Kind kind = none;
    JsonNumber digits;
    std::string_view bytes;
};

// Appends the value of a cell that has one; a text that cannot fit within
// `limit` throws ReplyTooLarge before it is copied.
void appendValue(TextBuffer& out, const Cell& cell, std::size_t limit)
{
    if (cell.kind == Cell::number)
    {
        out += cell.digits.view();
        return;
    }
    if (out.size() + cell.bytes.size() > limit)
    {
        throw ReplyTooLarge(tooLarge(limit));
    }
    appendJsonString(out, cell.bytes.data(), cell.bytes.size());
}

// Appends a row's object, or null when no column has a value.
void appendRow(TextBuffer& out, const std::vector<Cell>& cells,
               const std::vector<Member>& members, std::size_t limit)
{
    bool opened = false;
    for (const auto& member : members)
    {
        // Of columns with the same name the last with a value counts.
        auto column =
            std::find_if(member.columns.rbegin(), member.columns.rend(),
                         [&](int c) { return cells[c].kind != Cell::none; });
        if (column == member.columns.rend())
        {
            continue;
        }
        out += opened ? member.next : member.first;
        opened = true;
        appendValue(out, cells[*column], limit);
        if (out.size() > limit)
        {
            throw ReplyTooLarge(tooLarge(limit));
        }
    }
    if (opened)
    {
        out += '}';
    }
    else
    {
        out += "null";
    }
}

// Appends the printed line of a row: each value with a value and its
// column's name, up to the first NUL byte. A text's control characters are
// escaped as a log line's outside text, so a row stays one line.
void appendPrinted(TextBuffer& out, const std::vector<Cell>& cells,
                   const std::vector<std::string>& names)
{
    for (size_t i = 0; i < cells.size(); ++i)
    {
        if (cells[i].kind == Cell::none)
        {
            continue;
        }
        if (cells[i].kind == Cell::number)
        {
            out += cells[i].digits.view();
            out += names[i];
            continue;
        }
        const std::string_view value = cells[i].bytes;
        const auto nul = value.find('\0');
        const std::string_view shown = value.substr(0, nul);
        if (tarnel::isPlainLogText(shown))
        {
            out += shown;
        }
        else
        {
            out += tarnel::escapeLogText(shown);
        }
        if (nul != std::string_view::npos)
        {
            break;
        }
        out += names[i];
    }
    out += '\n';
}

// Whole lines go out in one write of their own, after what stdout holds
// (a line-buffered stream would copy them byte by byte to find the last
// newline).
void print(TextBuffer& lines)
{
    std::fflush(stdout);
    tarnel::writeAll(STDOUT_FILENO, lines.view());
    lines.clear();
}

} // namespace

TextBuffer selectReply(mx::sqlite3pp::query& query,
                       const std::vector<std::string>& requested,
                       std::size_t limit)
{
    // The first step comes before the columns are named: a statement that
    // was prepared before a change of its tables' schema prepares itself
    // again there, and "*" may then stand for other columns.
    auto step = query.begin();
    const auto names = columnNames(query, requested);
    const auto members = membersOf(names);
    const auto printed = printedNames(names);
    sqlite3_stmt* row = query.native_handle();
    std::vector<Cell> cells(names.size());

    TextBuffer reply(R"({"data":[)");
    TextBuffer lines;
    lines.reserve(printBlockBytes + printBlockBytes / 16);
    bool first = true;
    for (; step != query.end(); ++step)
    {
        for (size_t i = 0; i < cells.size(); ++i)
        {
            cells[i].read(row, static_cast<int>(i));
        }
        if (!first)
        {
            reply += ',';
        }
        first = false;
        appendRow(reply, cells, members, limit);
        if (reply.size() > limit)
        {
            throw ReplyTooLarge(tooLarge(limit));
        }
        appendPrinted(lines, cells, printed);
        if (lines.size() >= printBlockBytes)
        {
            print(lines);
        }
    }
    print(lines);
    reply += "]}";
    if (reply.size() > limit)
    {
        throw ReplyTooLarge(tooLarge(limit));
    }
    return reply;
}

TextBuffer emptySelectReply()
{
    return TextBuffer(R"({"data":[]})");
}

} // namespace dbhub
