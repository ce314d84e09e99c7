// The release file of the running host firmware: lines KEY="VALUE".
//
// bmcReleaseFileRead takes the value between the two characters that
// follow "=" and end the line, whatever they are, and stops at a line with
// no text (-1, the lines before it read). Setting an item leaves every
// other line as it stood (bytes, CR and quotes included): other programs
// wrote them, and the reading rule would damage any that is not KEY="VALUE"
// to the letter. It skips lines with no text, so that no line after one is
// lost. A file linked to the null device is switched off: it reads as
// empty and takes writes silently. Otherwise only a regular file is read,
// whole (a directory, FIFO or block device at the path is refused before a
// byte is read). The file is replaced whole the one way
// (tarnel/file_replacement.hpp), and only when it was read completely (or
// did not exist yet).
#include "fwstate/fw_manager.hpp"
#include "tarnel/file_replacement.hpp"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"
#include "tarnel/switched_off_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <vector>

namespace phosphor::software::updater
{

namespace
{

enum class ReadResult
{
    Read,
    Missing,
    Failed,
    StoppedAtBlankLine,
};

enum class BlankLines
{
    Stop,
    Skip,
};

// One line of the file as it stood, its line end removed.
struct Line
{
    std::string key; // the text before the first "=", or the whole line
    std::string text;
};

ReadResult readLines(const std::string& path, std::vector<Line>& lines,
                     BlankLines blankLines)
{
    if (tarnel::isSwitchedOffFile(path))
    {
        return ReadResult::Read;
    }
    const auto file = tarnel::readRegularFile(path);
    if (file.status == tarnel::FileText::Status::cannotOpen)
    {
        tarnel_print_text(stdout, "Open file %s failed.", path.c_str());
        std::fflush(stdout);
        return file.error == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    if (!file.ok())
    {
        tarnel_print_text(stdout, "Read file %s failed: %s.", path.c_str(),
                          file.reason.c_str());
        std::fflush(stdout);
        return ReadResult::Failed;
    }
    std::istringstream in(file.text);
    std::string text;
    while (std::getline(in, text))
    {
        if (text.empty())
        {
            if (blankLines == BlankLines::Stop)
            {
                return ReadResult::StoppedAtBlankLine;
            }
            continue;
        }
        std::string key = text.substr(0, text.find('='));
        lines.push_back({std::move(key), std::move(text)});
    }
    return ReadResult::Read;
}

// The value of a line: it stands between the quotes after "="; whatever
// the two outer characters are, they are dropped.
std::string valueOf(const Line& line)
{
    if (line.key.size() == line.text.size())
    {
        return {};
    }
    const auto start = line.key.size() + 2;
    const auto end = line.text.size() - 1;
    return start < end ? line.text.substr(start, end - start) : std::string();
}

std::string lineOf(const std::string& key, const std::string& value)
{
    return key + "=\"" + value + "\"";
}

// A new value: no character that would break a line or change its
// meaning for the shell scripts that source the file.
bool isStorableValue(std::string_view value)
{
    return value.find_first_of("\r\n\"\\$`") == std::string_view::npos;
}

// A new key: a name of its own, on its line.
bool isStorableKey(std::string_view key)
{
    return !key.empty() && key.find_first_of("=\r\n") == std::string_view::npos;
}

// An entry that reads back as itself: a key without "=" and no line end.
// Every entry read from the file is one.
bool keepsItsLine(std::string_view key, std::string_view value)
{
    return key.find_first_of("=\n") == std::string_view::npos &&
           value.find('\n') == std::string_view::npos;
}

// Replaces the file with `text`: a new file is 0666 less the umask, an
// old one keeps its owner and mode.
int replaceReleaseFile(const std::string& path, const std::string& text)
{
    if (tarnel::isSwitchedOffFile(path))
    {
        return 0;
    }
    const auto outcome = tarnel::replaceFileContent(path, text);
    if (outcome.failed == tarnel::ReplaceStep::target ||
        outcome.failed == tarnel::ReplaceStep::create)
    {
        tarnel_print_text(stdout, "Open file %s failed.", path.c_str());
        std::fflush(stdout);
    }
    return outcome ? 0 : -1;
}

} // namespace

int bmcReleaseFileRead(const std::string& path,
                       std::map<std::string, std::string>& items)
{
    std::vector<Line> lines;
    const auto result = readLines(path, lines, BlankLines::Stop);
    for (const auto& line : lines)
    {
        items[line.key] = valueOf(line);
    }
    return result == ReadResult::Read ? 0 : -1;
}

int bmcReleaseFileWrite(const std::string& path,
                        const std::map<std::string, std::string>& items)
{
    std::string text;
    for (const auto& [key, value] : items)
    {
        if (!keepsItsLine(key, value))
        {
            return -1;
        }
        text += lineOf(key, value) + "\n";
    }
    return replaceReleaseFile(path, text);
}

int bmcReleaseFileItemSet(const std::string& path, const std::string& key,
                          const std::string& value)
{
    if (!isStorableKey(key) || !isStorableValue(value))
    {
        return -1;
    }
    std::vector<Line> lines;
    if (readLines(path, lines, BlankLines::Skip) == ReadResult::Failed)
    {
        return -1;
    }
    // Unchanged when the key's last line, the one that counts, already is
    // the line a set writes.
    Line set{key, lineOf(key, value)};
    const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                   [&](const Line& l) { return l.key == key; });
    if (last != lines.rend() && last->text == set.text)
    {
        return 0;
    }
    std::erase_if(lines, [&](const Line& l) { return l.key == key; });
    lines.push_back(std::move(set));
    std::stable_sort(
        lines.begin(), lines.end(),
        [](const Line& a, const Line& b) { return a.key < b.key; });
    std::string text;
    for (const auto& line : lines)
    {
        text += line.text + "\n";
    }
    return replaceReleaseFile(path, text);
}

} // namespace phosphor::software::updater
