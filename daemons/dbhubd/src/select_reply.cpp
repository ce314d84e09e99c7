#include "select_reply.hpp"

#include "json_text.hpp"

#include <cstdio>
#include <cstring>
#include <map>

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
    TextBuffer key; // "name":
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
        Member member;
        appendJsonString(member.key, name.data(), name.size());
        member.key += ':';
        member.columns = std::move(columns);
        members.push_back(std::move(member));
    }
    return members;
}

bool hasValue(int type)
{
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT ||
           type == SQLITE_TEXT;
}

// Appends the value of an integer (as a 32-bit number) or real column.
void appendNumber(TextBuffer& out, sqlite3_stmt* row, int column, int type)
{
    if (type == SQLITE_INTEGER)
    {
        appendJsonInteger(out, sqlite3_column_int(row, column));
    }
    else
    {
        appendJsonReal(out, sqlite3_column_double(row, column));
    }
}

std::string tooLarge(std::size_t limit)
{
    return "the answer is longer than the " + std::to_string(limit) +
           " bytes a bus message can carry";
}

// Appends the value of a column that has one; a text that cannot fit
// within `limit` throws ReplyTooLarge before it is copied.
void appendValue(TextBuffer& out, sqlite3_stmt* row, int column, int type,
                 std::size_t limit)
{
    if (type != SQLITE_TEXT)
    {
        appendNumber(out, row, column, type);
        return;
    }
    const auto* text =
        reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    const auto size =
        static_cast<std::size_t>(sqlite3_column_bytes(row, column));
    if (out.size() + size > limit)
    {
        throw ReplyTooLarge(tooLarge(limit));
    }
    appendJsonString(out, text, size);
}

// Appends the printed line of a row: each value with a value and its
// column's name, up to the first NUL byte.
void appendPrinted(TextBuffer& out, sqlite3_stmt* row,
                   const std::vector<std::string>& names)
{
    const std::size_t start = out.size();
    for (size_t i = 0; i < names.size(); ++i)
    {
        const int column = static_cast<int>(i);
        const int type = sqlite3_column_type(row, column);
        if (!hasValue(type))
        {
            continue;
        }
        if (type == SQLITE_TEXT)
        {
            out.append(
                reinterpret_cast<const char*>(sqlite3_column_text(row, column)),
                static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
        }
        else
        {
            appendNumber(out, row, column, type);
        }
        out += " columnName ";
        out += std::string_view(names[i]);
        out += '\t';
    }
    const auto* nul = static_cast<const char*>(
        std::memchr(out.c_str() + start, '\0', out.size() - start));
    if (nul != nullptr)
    {
        out.truncate(static_cast<std::size_t>(nul - out.c_str()));
    }
    out += '\n';
}

void print(TextBuffer& lines)
{
    std::fwrite(lines.c_str(), 1, lines.size(), stdout);
    lines.clear();
}

} // namespace

TextBuffer selectReply(mx::sqlite3pp::query& query,
                       const std::vector<std::string>& requested,
                       std::size_t limit)
{
    const auto names = columnNames(query, requested);
    const auto members = membersOf(names);
    sqlite3_stmt* row = query.native_handle();

    TextBuffer reply(R"({"data":[)");
    TextBuffer printed;
    bool first = true;
    for (auto step = query.begin(); step != query.end(); ++step)
    {
        if (!first)
        {
            reply += ',';
        }
        first = false;
        bool opened = false;
        for (const auto& member : members)
        {
            // Of columns with the same name the last with a value counts.
            auto column = member.columns.rbegin();
            int type = SQLITE_NULL;
            for (; column != member.columns.rend(); ++column)
            {
                type = sqlite3_column_type(row, *column);
                if (hasValue(type))
                {
                    break;
                }
            }
            if (column == member.columns.rend())
            {
                continue;
            }
            reply += opened ? ',' : '{';
            opened = true;
            reply += member.key.view();
            appendValue(reply, row, *column, type, limit);
            if (reply.size() > limit)
            {
                throw ReplyTooLarge(tooLarge(limit));
            }
        }
        reply += opened ? "}" : "null";
        if (reply.size() > limit)
        {
            throw ReplyTooLarge(tooLarge(limit));
        }
        appendPrinted(printed, row, names);
        if (printed.size() >= printBlockBytes)
        {
            print(printed);
        }
    }
    print(printed);
    std::fflush(stdout);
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
