#include "ncsi_driver.hpp"

#include "tarnel/logging.hpp"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nicswitchd
{

using namespace tarnel::logging;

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

void NcsiDriver::read(DriverValues& values) const
{
    for (auto& [name, text] : values)
    {
        const std::string file = path(name);
        struct stat st
        {};
        if (::stat(file.c_str(), &st) < 0)
        {
            log<level::ERR>("Ncsi Sys file clear");
            text.clear();
            continue;
        }
        std::ifstream in(file);
        if (!in.is_open())
        {
            return;
        }
        std::string line;
        while (std::getline(in, line))
        {
            text = line;
        }
    }
}

void NcsiDriver::write(const std::string& name, const std::string& text) const
{
    int fd = ::open(path(name).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
    {
        return;
    }
    // A driver that refuses the text shows it at the next reading pass.
    [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace nicswitchd
