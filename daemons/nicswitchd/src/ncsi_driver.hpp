// The NC-SI kernel driver's control files in /proc/sys/tarnel/ncsi.
#pragma once

#include <boost/container/flat_map.hpp>
#include <string>

namespace nicswitchd
{

inline constexpr const char* driverDirectory = "/proc/sys/tarnel/ncsi";

// Driver file name -> the last text read from it, in byte-wise key order.
using DriverValues = boost::container::flat_map<std::string, std::string>;

// The eight driver files, each with the text "0".
DriverValues initialDriverValues();

class NcsiDriver
{
public:
    // `directory`: the driver's directory (rooted).
    explicit NcsiDriver(std::string directory);

    // True when the directory exists (as any kind of file).
    bool present() const;

    // The reading pass, in key order. A missing file journals "Ncsi Sys
    // file clear" and empties its text; a file that cannot be opened ends
    // the pass (it and the files after it keep their texts); otherwise the
    // text becomes the file's last line (an empty file changes nothing).
    void read(DriverValues& values) const;

    // Writes `text` (no newline) to the file `name`, truncating it; a file
    // that cannot be opened is skipped.
    void write(const std::string& name, const std::string& text) const;

private:
    std::string path(const std::string& name) const;

    std::string directory_;
};

} // namespace nicswitchd
