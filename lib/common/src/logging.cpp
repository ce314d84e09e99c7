/*
 * Sends structured journal entries and keeps optional copies of them. send() puts five standard
 * fields before the caller's and writes them to the journal. When TARNEL_JOURNAL_CAPTURE is set,
 * it appends a tab-separated, escaped line to that file, then hands the fields to the process's
 * sink if one is set. parseCapturedEntry and readCapturedEntries read that file back into
 * key-value maps, undoing escape(). sendLg2 fills "{key}" placeholders before sending.
 */
#include "tarnel/logging.hpp"

#include "log_lines.hpp"
#include "tarnel/log_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace tarnel::logging
{

namespace
{

// A sink must not call send() or setSink(): both lock this non-recursive mutex, and send() holds
// it while the sink runs.
std::mutex sinkMutex;
Sink& sink()
{
    static Sink current;
    return current;
}

// Backslash is doubled so unescape() can tell it from an escape; tab separates fields and newline
// ends an entry, so neither may stay raw.
std::string escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // A lone trailing backslash is kept as it is; any other escaped byte yields itself, so an
        // escaped backslash gives one backslash.
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    }
    return out;
}

void appendToCapture(const std::vector<std::string>& fields)
{
    // Read for each entry, so capturing starts or stops as the environment changes.
    const char* path = secure_getenv("TARNEL_JOURNAL_CAPTURE");
    if (path == nullptr || *path == '\0')
    {
        return;
    }
    std::string line;
    for (const auto& field : fields)
    {
        if (!line.empty())
        {
            line += '\t';
        }
        line += escape(field);
    }
    line += '\n';
    tarnel::detail::appendCaptureLine(path, line);
}

} // namespace

Entry entry(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Entry result{tarnel::formatLogText(format, args)};
    va_end(args);
    return result;
}

void send(level severity, std::string_view message,
          const std::source_location& where,
          const std::vector<std::string>& fields)
{
    send(severity, message, where, where.function_name(), fields);
}

void send(level severity, std::string_view message,
          const std::source_location& where, std::string_view function,
          const std::vector<std::string>& fields)
{
    std::vector<std::string> all;
    // The five standard fields come first; a caller field with the same key follows them, and in a
    // parsed capture the later value wins.
    all.reserve(fields.size() + 5);
    all.push_back("MESSAGE=" + std::string(message));
    all.push_back("PRIORITY=" + std::to_string(static_cast<int>(severity)));
    all.push_back(std::string("CODE_FILE=") + where.file_name());
    all.push_back("CODE_LINE=" + std::to_string(where.line()));
    all.push_back("CODE_FUNC=" + std::string(function));
    all.insert(all.end(), fields.begin(), fields.end());

    std::vector<iovec> iov;
    iov.reserve(all.size());
    for (auto& field : all)
    {
        // These point into the strings of `all`, which must stay unchanged until the journal call
        // returns.
        iov.push_back(iovec{field.data(), field.size()});
    }
    // Its result is not checked, so the capture and the sink still get the entry when the journal
    // write fails.
    sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));

    appendToCapture(all);
    std::lock_guard lock(sinkMutex);
    if (sink())
    {
        sink()(all);
    }
}

void setSink(Sink newSink)
{
    std::lock_guard lock(sinkMutex);
    sink() = std::move(newSink);
}

std::map<std::string, std::string> parseCapturedEntry(std::string_view line)
{
    std::map<std::string, std::string> entry;
    while (!line.empty())
    {
        auto end = line.find('\t');
        auto field = line.substr(0, end);
        auto equals = field.find('=');
        // A field with no '=' is skipped; only the value is unescaped, never the key.
        if (equals != std::string_view::npos)
        {
            entry[std::string(field.substr(0, equals))] =
                unescape(field.substr(equals + 1));
        }
        if (end == std::string_view::npos)
        {
            break;
        }
        line.remove_prefix(end + 1);
    }
    return entry;
}

std::vector<std::map<std::string, std::string>>
    readCapturedEntries(const std::string& path)
{
    std::vector<std::map<std::string, std::string>> entries;
    std::ifstream in(path);
    std::string line;
    // One line per entry; a file that cannot be opened gives an empty list.
    while (std::getline(in, line))
    {
        entries.push_back(parseCapturedEntry(line));
    }
    return entries;
}

namespace detail
{

void sendLg2(level severity, const Located& format,
             const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string message(format.text);
    for (const auto& [key, value] : values)
    {
        const std::string placeholder = "{" + key + "}";
        // The search resumes after the inserted value, so a value holding its own placeholder is
        // not expanded again: "{a}{a}" with a=x gives "xx".
        for (auto at = message.find(placeholder); at != std::string::npos;
             at = message.find(placeholder, at + value.size()))
        {
            message.replace(at, placeholder.size(), value);
        }
    }
    std::vector<std::string> fields;
    fields.reserve(values.size() + 1);
    // The template is kept unfilled, and each value follows as its own field.
    fields.push_back("LOG2_FMTMSG=" + std::string(format.text));
    for (const auto& [key, value] : values)
    {
        fields.push_back(key + "=" + value);
    }
    send(severity, message, format.where, fields);
}

} // namespace detail

} // namespace tarnel::logging
