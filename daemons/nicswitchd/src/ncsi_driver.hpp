// The NC-SI kernel driver's control files in /proc/sys/tarnel/ncsi.
#pragma once

#include <boost/container/flat_map.hpp>
#include <optional>
#include <set>
#include <string>

namespace nicswitchd
{

inline constexpr const char* driverDirectory = "/proc/sys/tarnel/ncsi";

// Driver file name -> the last text read from it, in byte-wise key order.
using DriverValues = boost::container::flat_map<std::string, std::string>;

// The eight driver files, each with the text "0".
DriverValues initialDriverValues();

// The last line of a file's text, as reading it line by line leaves it
// ("a\nb" and "a\nb\n" give "b", "a\n\n" gives ""); nullopt for an empty
// text, which holds no line.
std::optional<std::string> lastLine(const std::string& text);

class NcsiDriver
{
public:
    // `directory`: the driver's directory (rooted).
    explicit NcsiDriver(std::string directory);

    // True when the directory exists (as any kind of file).
    bool present() const;

    // The reading pass, in key order. A missing file journals "Ncsi Sys
    // file clear" and empties its text; a file that cannot be opened ends
    // the pass (it and the files after it keep their texts), and so does
    // one that is no regular file or longer than 4 KiB (with a log line
    // when it starts to be refused); otherwise the text becomes the file's
    // last line (an empty file changes nothing).
    void read(DriverValues& values);

    // Writes `text` (no newline) to the file `name` in place, truncating
    // it (lib/common's writeInPlace); a file that cannot be opened, is
    // missing or is no regular file is skipped, a FIFO without waiting.
    void write(const std::string& name, const std::string& text) const;

private:
    std::string path(const std::string& name) const;

    std::string directory_;
    // The files refused at their last read.
    std::set<std::string> refused_;
};

} // namespace nicswitchd
