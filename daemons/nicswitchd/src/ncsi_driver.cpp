#include "ncsi_driver.hpp"

#include "tarnel/log.h"
#include "tarnel/logging.hpp"
#include "tarnel/read_file.hpp"
#include "tarnel/write_in_place.hpp"

#include <string_view>
#include <sys/stat.h>

namespace nicswitchd
{

using namespace tarnel::logging;

namespace
{

// A control file holds one short line.
constexpr std::size_t maxFileBytes = 4096;

} // namespace

std::optional<std::string> lastLine(const std::string& text)
{
    if (text.empty())
    {
        return std::nullopt;
    }
    // A newline ends the line before it; it starts no line of its own.
    std::string_view lines(text);
    if (lines.back() == '\n')
    {
        lines.remove_suffix(1);
    }
    auto newline = lines.rfind('\n');
    return std::string(
        newline == std::string_view::npos ? lines : lines.substr(newline + 1));
}

DriverValues initialDriverValues()
{
    DriverValues values;
    for (const char* name :
         {"channelCount", "channelLinkStat", "currentChannel", "failoverEnable",
          "initComplete", "interfaceName", "packageID", "preferrChannel"})
    {
        values.emplace(name, "0");
    }
    return values;
}

NcsiDriver::NcsiDriver(std::string directory) : directory_(std::move(directory))
{}

bool NcsiDriver::present() const
{
    struct stat st
    {};
    return ::lstat(directory_.c_str(), &st) == 0;
}

std::string NcsiDriver::path(const std::string& name) const
{
    return directory_ + "/" + name;
}

void NcsiDriver::read(DriverValues& values)
{
    for (auto& [name, text] : values)
    {
        struct stat st
        {};
        if (::stat(path(name).c_str(), &st) < 0)
        {
            log<level::ERR>("Ncsi Sys file clear");
            text.clear();
            continue;
        }
        auto file = tarnel::readRegularFile(path(name), maxFileBytes);
        if (!file.ok())
        {
            // Ends the pass as a file that cannot be opened does; a file
            // of the wrong kind or size is said once until it reads again.
            if (file.status != tarnel::FileText::Status::cannotOpen &&
                refused_.insert(name).second)
            {
                TARNEL_LOG("NCSI file %s not read: %s\n", name.c_str(),
                           file.reason.c_str());
            }
            return;
        }
        refused_.erase(name);
        if (auto line = lastLine(file.text))
        {
            text = *line;
        }
    }
}

void NcsiDriver::write(const std::string& name, const std::string& text) const
{
    // A file that cannot be opened, or that is no regular file (a FIFO is
    // not waited on), is skipped; a driver that refuses the text shows it
    // at the next reading pass.
    tarnel::writeInPlace(path(name), text, tarnel::InPlace::deviceAttribute);
}

} // namespace nicswitchd
