#include "files.hpp"

#include "log.hpp"
#include "tarnel/file_replacement.hpp"
#include "tarnel/read_file.hpp"
#include "tarnel/temp_file.hpp"
#include "tarnel/unique_fd.hpp"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>

namespace fanmoded
{

namespace
{

// The most a flag, history or PWM file may hold (a PWM attribute is at
// most a page; the history one word per fan).
constexpr std::size_t maxSmallFileBytes = std::size_t{64} << 10;

} // namespace

std::string readFileWord(const std::string& path)
{
    tarnel::FileText file = tarnel::readRegularFile(path, maxSmallFileBytes);
    if (!file.ok())
    {
        if (file.status != tarnel::FileText::Status::cannotOpen)
        {
            FANMODED_LOG("read file %s failed: %s\n", path.c_str(),
                         file.reason.c_str());
        }
        return {};
    }
    std::istringstream text(std::move(file.text));
    std::string word;
    text >> word;
    return word;
}

void writeFileText(const std::string& path, const std::string& text)
{
    // O_NONBLOCK: a FIFO at the path without a reader fails at once
    // instead of holding the daemon.
    const tarnel::UniqueFd fd(
        ::open(path.c_str(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644));
    if (fd)
    {
        tarnel::writeAll(fd.get(), text);
    }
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
    return static_cast<int>(
        std::strtol(readFileWord(path).c_str(), nullptr, 10));
}

} // namespace fanmoded
