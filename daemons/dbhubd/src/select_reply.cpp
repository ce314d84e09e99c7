#include "select_reply.hpp"

#include "json_text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// Copies of a fixed size, compiled to a few moves: a piece of at most
// `size` bytes is copied with the bytes that follow it, which must be
// readable at the source and writable at the destination.
template <std::size_t size>
void copyFixed(char* to, const char* from)
{
    std::memcpy(to, from, size);
}

// The fixed pieces of a statement's rows (the members' keys, the printed
// names), kept one after the other with room for a fixed-size copy after
// the last.
class Pieces
{
public:
    // The longest piece copyFixed() copies; a longer one is copied by its
    // length.
    static constexpr std::size_t fixed = 16;

    struct Piece
    {
        std::size_t at = 0;
        std::size_t size = 0;
    };

    Piece add(std::string_view text)
    {
        Piece piece{bytes_.size(), text.size()};
        bytes_ += text;
        return piece;
    }
    // After the last add().
    void finish()
    {
        bytes_.append(fixed, '\0');
    }

    // The pieces' bytes, for put().
    const char* data() const
    {
        return bytes_.data();
    }

    // Writes `piece` of the pieces at `bytes` at `out` (room for `fixed`
    // bytes more than it); returns its end.
    static char* put(char* out, const char* bytes, Piece piece)
    {
        if (piece.size <= fixed)
        {
            copyFixed<fixed>(out, bytes + piece.at);
        }
        else
        {
            std::memcpy(out, bytes + piece.at, piece.size);
        }
        return out + piece.size;
    }

    std::string_view view(Piece piece) const
    {
        return std::string_view(bytes_).substr(piece.at, piece.size);
    }

private:
    std::string bytes_;
};

// One member of a row's object: a distinct column name, written once, with
// the result columns that carry it (the last of them with a value is
// written).
struct Member
{
    Pieces::Piece key; // "name":, after the { or , the member's place gives
    std::vector<int> columns;
    // The member's only column, as most members have; -1 when it has
    // several.
    int only = -1;
};

// The members in the order of the JSON object callers know: by name, byte
// by byte.
std::vector<Member> membersOf(const std::vector<std::string>& names,
                              Pieces& pieces)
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
        const int only = columns.size() == 1 ? columns.front() : -1;
        members.push_back({pieces.add(key.view()), std::move(columns), only});
    }
    return members;
}

// What follows each column's value in the printed line, the name escaped
// as a log line's outside text.
std::vector<Pieces::Piece> printedNames(const std::vector<std::string>& names,
                                        Pieces& pieces)
{
    std::vector<Pieces::Piece> out;
    for (const auto& name : names)
    {
        out.push_back(
            pieces.add(" columnName " + tarnel::escapeLogText(name) + "\t"));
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
                bytes = digits.view();
                plain = true;
                break;
            case SQLITE_FLOAT:
                kind = number;
                digits.setReal(sqlite3_value_double(value));
                bytes = digits.view();
                plain = true;
                break;
            case SQLITE_TEXT:
                kind = text;
                bytes = {
                    reinterpret_cast<const char*>(sqlite3_value_text(value)),
                    static_cast<std::size_t>(sqlite3_value_bytes(value))};
                plain = isPlainText(bytes.data(), bytes.size());
                break;
            default:
                kind = none;
                bytes = {};
                plain = true;
                break;
        }
    }

    Kind kind = none;
    JsonNumber digits;
    // The value's bytes: the number's text, or the text as SQLite has it.
    std::string_view bytes;
    // A number, or a text that needs no escape (isPlainText).
    bool plain = true;
};

// The columns of the statement, what is written for each and the current
// row's values.
class Row
{
public:
    explicit Row(const std::vector<std::string>& names) :
        members_(membersOf(names, pieces_)),
        printed_(printedNames(names, pieces_)), cells_(names.size())
    {
        pieces_.finish();
        for (const auto& member : members_)
        {
            keyBytes_ += 1 + member.key.size;
        }
        for (const auto& name : printed_)
        {
            printedBytes_ += name.size;
        }
    }

    // Reads the current row of `statement`; true when every value is
    // written as it is (no text to escape), as most rows are.
    bool read(sqlite3_stmt* statement)
    {
        bool plain = true;
        std::size_t bytes = 0;
        Cell* const cells = cells_.data();
        const std::size_t count = cells_.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            cells[i].read(statement, static_cast<int>(i));
            plain = plain && cells[i].plain;
            bytes += cells[i].bytes.size();
        }
        valueBytes_ = bytes;
        return plain;
    }

    // At most the bytes of a plain row's object, its separator included.
    std::size_t objectBound() const
    {
        return 1 + keyBytes_ + valueBytes_ + 2 * cells_.size() + 4;
    }
    // At most the bytes of a plain row's printed line.
    std::size_t lineBound() const
    {
        return printedBytes_ + valueBytes_ + 1;
    }
    // The room writeObject() and writeLine() need beyond their bound.
    static constexpr std::size_t slack =
        std::max(JsonNumber::readable, Pieces::fixed);

    // Writes a plain row's object, or null when no column has a value, at
    // `out` (room for objectBound() + slack bytes); returns its end.
    //
    // The members and cells are reached through local pointers: a store
    // through `out` may alias anything else in memory, so the members'
    // fields would be read again after each.
    char* writeObject(char* out) const
    {
        const Cell* const cells = cells_.data();
        const char* const pieces = pieces_.data();
        bool opened = false;
        for (const Member& member : members_)
        {
            const Cell* cell =
                member.only >= 0 ? cells + member.only : valueOf(member);
            if (cell == nullptr || cell->kind == Cell::none)
            {
                continue;
            }
            *out++ = opened ? ',' : '{';
            opened = true;
            out = Pieces::put(out, pieces, member.key);
            out = putValue(out, *cell);
        }
        if (opened)
        {
            *out++ = '}';
            return out;
        }
        std::memcpy(out, "null", 4);
        return out + 4;
    }

    // Writes a plain row's printed line at `out` (room for lineBound() +
    // slack bytes): each value with a value and its column's name; returns
    // its end.
    char* writeLine(char* out) const
    {
        const Cell* const cells = cells_.data();
        const Pieces::Piece* const names = printed_.data();
        const char* const pieces = pieces_.data();
        const std::size_t count = cells_.size();
        for (std::size_t i = 0; i < count; ++i)
        {
            const Cell& cell = cells[i];
            if (cell.kind == Cell::none)
            {
                continue;
            }
            if (cell.kind == Cell::number)
            {
                out = putNumber(out, cell);
            }
            else
            {
                copyBytes(out, cell.bytes.data(), cell.bytes.size());
                out += cell.bytes.size();
            }
            out = Pieces::put(out, pieces, names[i]);
        }
        *out++ = '\n';
        return out;
    }

    // Appends any row's object, or null when no column has a value; a text
    // that cannot fit within `limit` throws ReplyTooLarge before it is
    // copied.
    void appendObject(TextBuffer& out, std::size_t limit) const
    {
        bool opened = false;
        for (const auto& member : members_)
        {
            const Cell* cell = valueOf(member);
            if (cell == nullptr)
            {
                continue;
            }
            out += opened ? ',' : '{';
            out += pieces_.view(member.key);
            opened = true;
            appendValue(out, *cell, limit);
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

    // Appends any row's printed line: each value with a value and its
    // column's name. A text's control characters, a NUL among them, are
    // escaped as a log line's outside text, so a row stays one whole line.
    void appendLine(TextBuffer& out) const
    {
        for (size_t i = 0; i < cells_.size(); ++i)
        {
            const Cell& cell = cells_[i];
            if (cell.kind == Cell::none)
            {
                continue;
            }
            if (cell.plain || tarnel::isPlainLogText(cell.bytes))
            {
                out += cell.bytes;
            }
            else
            {
                out += tarnel::escapeLogText(cell.bytes);
            }
            out += pieces_.view(printed_[i]);
        }
        out += '\n';
    }

private:
    // A number's text, copied with the readable bytes after it.
    static char* putNumber(char* out, const Cell& cell)
    {
        copyFixed<JsonNumber::readable>(out, cell.bytes.data());
        return out + cell.bytes.size();
    }

    // A plain value: a number as it is, a text between quotes.
    static char* putValue(char* out, const Cell& cell)
    {
        if (cell.kind == Cell::number)
        {
            return putNumber(out, cell);
        }
        *out++ = '"';
        copyBytes(out, cell.bytes.data(), cell.bytes.size());
        out += cell.bytes.size();
        *out++ = '"';
        return out;
    }

    // The cell a member shows: of its columns, the last with a value.
    const Cell* valueOf(const Member& member) const
    {
        for (auto column = member.columns.rbegin();
             column != member.columns.rend(); ++column)
        {
            if (cells_[*column].kind != Cell::none)
            {
                return &cells_[*column];
            }
        }
        return nullptr;
    }

    static void appendValue(TextBuffer& out, const Cell& cell,
                            std::size_t limit)
    {
        if (cell.kind == Cell::number)
        {
            out += cell.bytes;
            return;
        }
        if (out.size() + cell.bytes.size() > limit)
        {
            throw ReplyTooLarge(tooLarge(limit));
        }
        appendJsonString(out, cell.bytes.data(), cell.bytes.size());
    }

    Pieces pieces_;
    std::vector<Member> members_;
    std::vector<Pieces::Piece> printed_; // what follows each column's value
    std::vector<Cell> cells_;
    std::size_t keyBytes_ = 0;     // the members' keys, all of them
    std::size_t printedBytes_ = 0; // the printed names, all of them
    std::size_t valueBytes_ = 0;   // the current row's values
};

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
    Row row(columnNames(query, requested));
    sqlite3_stmt* statement = query.native_handle();

    TextBuffer reply(R"({"data":[)");
    TextBuffer lines;
    lines.reserve(printBlockBytes + printBlockBytes / 16);
    bool first = true;
    try
    {
        for (const auto end = query.end(); step != end; ++step)
        {
            const bool plain = row.read(statement);
            if (plain && reply.size() + row.objectBound() <= limit)
            {
                // Most rows: written in place, each piece copied once.
                char* out = reply.room(row.objectBound() + Row::slack);
                if (!first)
                {
                    *out++ = ',';
                }
                reply.setEnd(row.writeObject(out));
                lines.setEnd(
                    row.writeLine(lines.room(row.lineBound() + Row::slack)));
            }
            else
            {
                if (!first)
                {
                    reply += ',';
                }
                row.appendObject(reply, limit);
                if (reply.size() > limit)
                {
                    throw ReplyTooLarge(tooLarge(limit));
                }
                row.appendLine(lines);
            }
            first = false;
            if (lines.size() >= printBlockBytes)
            {
                print(lines);
            }
        }
    }
    catch (...)
    {
        // A step that failed, or a row the answer cannot take: the rows
        // read before it are printed all the same, as each row is once it
        // is read.
        print(lines);
        throw;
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
