/*
 * Builds the JSON description of simulated buses and devices that a launched process reads, sends
 * it later changes through an append-only control file, and reads back the transaction log. A
 * Control derives all three file paths from one directory. The description grows in memory through
 * addBus() and addDevice(), and the process sees it only after writeDescription(). env() gives the
 * variables that point the preloaded library at those files. So the usual order is: add devices,
 * write the description, launch with env(), then patch and read transactions().
 */
#include "hwsim/control.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace hwsim
{

namespace
{

// A 16-byte buffer holds any 32-bit value ("0x" plus eight digits plus the terminator). The output
// is lowercase, e.g. 0x8B becomes "0x8b".
std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%x", value);
    return text;
}

// The file is reopened with O_APPEND on each call, so every line lands at the current end even
// while a reader holds it open.
void appendLine(const std::string& path, const std::string& line)
{
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        throw std::system_error(errno, std::generic_category(), path);
    }
    const std::string whole = line + "\n";
    const auto written = ::write(fd, whole.data(), whole.size());
    // errno is saved before close() because close() may overwrite it.
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(whole.size()))
    {
        throw std::system_error(error, std::generic_category(), path);
    }
}

// The key is added only when true, so a writable value carries no "readonly" key at all.
nlohmann::json withReadonly(nlohmann::json value, bool readonly)
{
    if (readonly)
    {
        value["readonly"] = true;
    }
    return value;
}

} // namespace

std::string libraryPath()
{
    return HWSIM_LIBRARY_PATH;
}

std::string preload()
{
    return TARNEL_PRELOAD_FIRST + libraryPath();
}

nlohmann::json byte(std::uint8_t value, bool readonly)
{
    return withReadonly({{"byte", value}}, readonly);
}

nlohmann::json word(std::uint16_t value, bool readonly)
{
    return withReadonly({{"word", value}}, readonly);
}

nlohmann::json block(const std::vector<std::uint8_t>& data, bool readonly)
{
    return withReadonly({{"block", data}}, readonly);
}

// The text stays a JSON string, unlike the vector overload, which gives an array of numbers.
nlohmann::json block(const std::string& text, bool readonly)
{
    return withReadonly({{"block", text}}, readonly);
}

// For directory "d" the paths are "d/hwsim.json", "d/hwsim.json.ctl" and "d/hwsim.log". The
// description starts with an empty "buses" object.
Control::Control(const std::string& directory) :
    descriptionPath_(directory + "/hwsim.json"),
    controlPath_(descriptionPath_ + ".ctl"), logPath_(directory + "/hwsim.log"),
    description_({{"buses", nlohmann::json::object()}})
{}

void Control::addBus(int bus)
{
    // JSON object keys are strings, so bus 3 is stored under "3". An existing list is left as is,
    // so calling this twice does no harm.
    auto& buses = description_["buses"];
    if (!buses.contains(std::to_string(bus)))
    {
        buses[std::to_string(bus)] = nlohmann::json::array();
    }
}

void Control::addDevice(int bus, const nlohmann::json& device)
{
    addBus(bus);
    // Nothing checks for a device that has already been added at the same address.
    description_["buses"][std::to_string(bus)].push_back(device);
}

void Control::writeDescription() const
{
    // Writing a ".new" file and renaming it over the description means a reader sees either the
    // old file or the whole new one. The inner scope closes the stream before the rename.
    const std::string temporary = descriptionPath_ + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << description_.dump(2) << '\n';
        if (!out.flush())
        {
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    if (std::rename(temporary.c_str(), descriptionPath_.c_str()) != 0)
    {
        throw std::system_error(errno, std::generic_category(),
                                descriptionPath_);
    }
}

std::map<std::string, std::string> Control::env() const
{
    return {{"LD_PRELOAD", preload()},
            {"TARNEL_HWSIM", descriptionPath_},
            {"TARNEL_HWSIM_CONTROL", controlPath_},
            {"TARNEL_HWSIM_LOG", logPath_}};
}

void Control::appendControl(const nlohmann::json& line) const
{
    // dump() with no indent gives one line, so each patch is exactly one line of the control file.
    appendLine(controlPath_, line.dump());
}

void Control::patch(int bus, std::uint16_t addr,
                    const nlohmann::json& patch) const
{
    // bus and addr are set after copying, so they replace any such keys in `patch`. The address
    // goes out as hex text, e.g. 0x58 becomes "0x58".
    nlohmann::json line = patch;
    line["bus"] = bus;
    line["addr"] = hex(addr);
    appendControl(line);
}

void Control::setPresent(int bus, std::uint16_t addr, bool present) const
{
    patch(bus, addr, {{"present", present}});
}

void Control::setRegister(int bus, std::uint16_t addr, std::uint8_t reg,
                          const nlohmann::json& value) const
{
    // A register 0x20 with byte(5) becomes {"regs":{"0x20":{"byte":5}}}.
    patch(bus, addr, {{"regs", {{hex(reg), value}}}});
}

void Control::fail(int bus, std::uint16_t addr, const std::string& error,
                   int count) const
{
    // Device::configure reads a count of 0 or less as "until cleared", and the error "none" clears
    // the fault.
    patch(bus, addr, {{"fail", {{"error", error}, {"count", count}}}});
}

std::vector<Transaction> Control::transactions() const
{
    std::ifstream in(logPath_);
    // A missing log makes the stream fail, which gives empty text rather than an exception.
    const std::string text{std::istreambuf_iterator<char>(in),
                           std::istreambuf_iterator<char>()};
    return parseTransactions(text);
}

std::vector<Transaction> Control::transactions(const std::string& op) const
{
    std::vector<Transaction> matching;
    for (auto& t : transactions())
    {
        if (t.op == op)
        {
            // The elements come from a temporary vector, so they are moved rather than copied.
            matching.push_back(std::move(t));
        }
    }
    return matching;
}

void Control::clearLog() const
{
    // The unnamed stream truncates the file and is destroyed at the end of the statement.
    std::ofstream(logPath_, std::ios::trunc);
}

} // namespace hwsim
