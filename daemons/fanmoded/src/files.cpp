/*
 * Thin wrappers over lib/common's file helpers that reduce each read to its first word or number
 * and log failures in the daemon's syslog format.
 */
#include "files.hpp"

#include "log.hpp"
#include "tarnel/file_replacement.hpp"
#include "tarnel/read_file.hpp"
#include "tarnel/write_in_place.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fanmoded
{

namespace
{

// The first word of a file read, or empty with the failure logged.
std::string firstWord(tarnel::FileText file, const std::string& path)
{
    if (!file.ok())
    {
        // A file that cannot be opened, such as a missing one, is not logged; any other failure is
        // logged with its reason.
        if (file.status != tarnel::FileText::Status::cannotOpen)
        {
            FANMODED_LOG("read file %s failed: %s\n", path.c_str(),
                         file.reason.c_str());
        }
        return {};
    }
    // As `stream >> word`: white space (the C locale's) around the word.
    const std::string& text = file.text;
    const auto isSpace = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) != 0;
    };
    // Example: "  128\n" gives "128", while empty or all-blank text gives an empty string.
    const auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    return {begin, std::find_if(begin, text.end(), isSpace)};
}

} // namespace

tarnel::HeldOpenFile heldOpenSmallFile(const std::string& path)
{
    // Using the largest size_t as the limit means reads of the held file have no size cap.
    return {path, std::numeric_limits<std::size_t>::max()};
}

std::string readFileWord(const std::string& path)
{
    return firstWord(tarnel::readRegularFile(path), path);
}

void writeFileText(const std::string& path, const std::string& text)
{
    tarnel::writeInPlace(path, text, tarnel::InPlace::deviceAttribute);
}

void replaceFileText(const std::string& path, const std::string& text)
{
    if (const auto outcome = tarnel::replaceFileContent(path, text); !outcome)
    {
        FANMODED_LOG("replace file %s failed: %s\n", path.c_str(),
                     std::strerror(outcome.error));
    }
}

int readFileNumber(const std::string& path)
{
    // strtol stops at the first non-digit: "128" gives 128, "12abc" gives 12, and an empty word
    // gives 0.
    return static_cast<int>(
        std::strtol(readFileWord(path).c_str(), nullptr, 10));
}

int readFileNumber(tarnel::HeldOpenFile& file)
{
    return static_cast<int>(
        std::strtol(firstWord(file.read(), file.path()).c_str(), nullptr, 10));
}

} // namespace fanmoded
