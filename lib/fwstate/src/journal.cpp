/*
 * Turns an lg2 call into one journal entry. Each {KEY} in the message is replaced by its field's
 * text. MESSAGE, PRIORITY and one KEY=value line per field then go out in a single
 * sd_journal_sendv call, and the expanded text may also be appended to a capture file.
 */
#include "journal.hpp"

#include <cstdio>
#include <cstdlib>
#include <sys/uio.h>
#include <systemd/sd-journal.h>

namespace lg2::detail
{

namespace
{

std::string expand(const char* message, const Fields& fields)
{
    std::string out = message;
    for (const auto& [key, value] : fields)
    {
        const std::string mark = "{" + key + "}";
        // The search resumes after the inserted value, so a value that contains its own mark is
        // not expanded again. Key A with value "{A}" is replaced once.
        for (auto pos = out.find(mark); pos != std::string::npos;
             pos = out.find(mark, pos + value.size()))
        {
            out.replace(pos, mark.size(), value);
        }
    }
    return out;
}

// Tests and the simulator name a file that receives every entry as one line.
void capture(int priority, const std::string& text)
{
    const char* path = std::getenv("TARNEL_LOG_CAPTURE");
    if (path == nullptr || *path == '\0')
    {
        return;
    }
    // The file is opened in append mode for each entry and closed at once. If it cannot be opened,
    // the entry is skipped without any log.
    if (FILE* f = std::fopen(path, "a"))
    {
        std::fprintf(f, "%d %s\n", priority, text.c_str());
        std::fclose(f);
    }
}

} // namespace

void send(int priority, const char* message, const Fields& fields)
{
    const std::string text = expand(message, fields);
    std::vector<std::string> lines;
    lines.push_back("MESSAGE=" + text);
    lines.push_back("PRIORITY=" + std::to_string(priority));
    for (const auto& [key, value] : fields)
    {
        lines.push_back(key + "=" + value);
    }
    std::vector<iovec> iov;
    for (auto& l : lines)
    {
        // The iovecs point into the strings in lines, so lines must not change until
        // sd_journal_sendv returns.
        iov.push_back({l.data(), l.size()});
    }
    sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
    capture(priority, text);
}

} // namespace lg2::detail
