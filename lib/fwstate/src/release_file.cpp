// The release file of the running host firmware: lines KEY="VALUE".
//
// bmcReleaseFileRead stops at a line with no text (-1, the lines before it
// read); setting an item skips such lines, so that no line after one is
// lost when the file is written back. A file linked to the null device is
// switched off: it reads as empty and takes writes silently. Otherwise only
// a regular file is read, whole (a directory, FIFO or block device at the
// path is refused before a byte is read). The file is replaced whole the
// one way (tarnel/file_replacement.hpp), and only when it was read
// completely (or did not exist yet).
#include "fwstate/fw_manager.hpp"
#include "tarnel/file_replacement.hpp"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"
#include "tarnel/switched_off_file.hpp"

#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string_view>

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

ReadResult readReleaseFile(const std::string& path,
                           std::map<std::string, std::string>& items,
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
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty())
        {
            if (blankLines == BlankLines::Stop)
            {
                return ReadResult::StoppedAtBlankLine;
            }
            continue;
        }
        const auto equal = line.find('=');
        if (equal == std::string::npos)
        {
            items[line] = "";
            continue;
        }
        // The value stands between the quotes after "="; whatever the two
        // outer characters are, they are dropped.
        const auto start = equal + 2;
        const auto end = line.size() - 1;
        items[line.substr(0, equal)] =
            start < end ? line.substr(start, end - start) : std::string();
    }
    return ReadResult::Read;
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

} // namespace

int bmcReleaseFileRead(const std::string& path,
                       std::map<std::string, std::string>& items)
{
    return readReleaseFile(path, items, BlankLines::Stop) == ReadResult::Read
               ? 0
               : -1;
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
        text += key + "=\"" + value + "\"\n";
    }

    if (tarnel::isSwitchedOffFile(path))
    {
        return 0;
    }
    // A new file is 0666 less the umask, an old one keeps its owner and
    // mode.
    const auto outcome = tarnel::replaceFileContent(path, text);
    if (outcome.failed == tarnel::ReplaceStep::target ||
        outcome.failed == tarnel::ReplaceStep::create)
    {
        tarnel_print_text(stdout, "Open file %s failed.", path.c_str());
        std::fflush(stdout);
    }
    return outcome ? 0 : -1;
}

int bmcReleaseFileItemSet(const std::string& path, const std::string& key,
                          const std::string& value)
{
    if (!isStorableKey(key) || !isStorableValue(value))
    {
        return -1;
    }
    std::map<std::string, std::string> items;
    if (readReleaseFile(path, items, BlankLines::Skip) == ReadResult::Failed)
    {
        return -1;
    }
    if (auto it = items.find(key); it != items.end() && it->second == value)
    {
        return 0;
    }
    items[key] = value;
    return bmcReleaseFileWrite(path, items);
}

} // namespace phosphor::software::updater
