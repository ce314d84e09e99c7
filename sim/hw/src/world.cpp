/*
 * Holds the simulated buses: a map from bus number to addresses to owned Device objects, built
 * from a JSON description and then patched while running from a control file of JSON lines. reload
 * rebuilds everything from the description and replays the control file from its start; refresh
 * applies only lines appended since the last call and falls back to reload when the file was
 * replaced or shrank. Errors in either file are reported on stderr through complain and skip just
 * the device or line at fault.
 */
#include "world.hpp"

#include "kinds.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace hwsim
{

void complain(const std::string& message)
{
    const std::string line = "hwsim: " + message + "\n";
    // One write keeps the line whole beside the process's own output.
    [[maybe_unused]] auto written =
        ::write(STDERR_FILENO, line.data(), line.size());
}

namespace
{

int busNumber(const nlohmann::json& value)
{
    // Bus numbers run from 0 to 1023 and addresses from 0 to 0x3FF.
    return static_cast<int>(jsonNumber(value, 1023, "bus"));
}

std::uint16_t addressOf(const nlohmann::json& value)
{
    return static_cast<std::uint16_t>(jsonNumber(value, 0x3FF, "address"));
}

} // namespace

World::World(std::string descriptionPath, std::string controlPath) :
    descriptionPath_(std::move(descriptionPath)),
    controlPath_(std::move(controlPath))
{
    reload();
}

Device* World::device(int bus, std::uint16_t address)
{
    const auto onBus = buses_.find(bus);
    if (onBus == buses_.end())
    {
        return nullptr;
    }
    const auto found = onBus->second.find(address);
    return found == onBus->second.end() ? nullptr : found->second.get();
}

void World::reload()
{
    // Control state is zeroed so refresh treats the control file as new and applies it from byte 0
    // on top of the fresh description.
    buses_.clear();
    controlDevice_ = 0;
    controlInode_ = 0;
    controlApplied_ = 0;
    loadDescription();
    refresh();
}

void World::loadDescription()
{
    std::ifstream in(descriptionPath_);
    if (!in)
    {
        complain("cannot read description " + descriptionPath_);
        return;
    }
    nlohmann::json description;
    try
    {
        description = nlohmann::json::parse(in);
        for (const auto& [key, devices] : description.at("buses").items())
        {
            const int bus = busNumber(key);
            // Creates the bus even when it lists no devices.
            buses_[bus];
            for (const auto& device : devices)
            {
                // A bad device is reported and skipped while the rest of the bus loads; a parse
                // error or a missing "buses" abandons the rest of the description.
                try
                {
                    addDevice(bus, device);
                }
                catch (const std::exception& e)
                {
                    complain(descriptionPath_ + ": bus " + key + ": " +
                             e.what());
                }
            }
        }
    }
    catch (const std::exception& e)
    {
        complain(descriptionPath_ + ": " + e.what());
    }
}

void World::addDevice(int bus, const nlohmann::json& description)
{
    const auto address = addressOf(description.at("addr"));
    const auto kind = description.value("kind", std::string("regmap"));
    // A second device at an address throws before it is created, so the first one stays.
    if (buses_[bus].contains(address))
    {
        throw std::runtime_error("second device at address " +
                                 description.at("addr").dump());
    }
    auto device = createDevice(kind, address);
    if (!device)
    {
        throw std::runtime_error("unknown device kind " + kind);
    }
    // The device gets its whole description as its first patch; if configure throws, it is never
    // added.
    device->configure(description);
    buses_[bus][address] = std::move(device);
}

void World::refresh()
{
    struct stat info
    {};
    if (controlPath_.empty() || ::stat(controlPath_.c_str(), &info) != 0)
    {
        return;
    }
    // Another inode or device means the file was replaced, and a size below what was applied means
    // it was cut; either way the applied offset no longer fits and everything is rebuilt. The
    // first call, with inode 0, skips this.
    if (controlInode_ != 0 &&
        (info.st_ino != controlInode_ || info.st_dev != controlDevice_ ||
         info.st_size < controlApplied_))
    {
        reload();
        return;
    }
    controlDevice_ = info.st_dev;
    controlInode_ = info.st_ino;
    if (info.st_size == controlApplied_)
    {
        return;
    }
    std::ifstream in(controlPath_, std::ios::binary);
    in.seekg(controlApplied_);
    const std::string fresh{std::istreambuf_iterator<char>(in),
                            std::istreambuf_iterator<char>()};
    // Only whole lines: a writer may be half-way through the next one.
    std::size_t start = 0;
    // E.g. fresh "a\nb\nc" applies a and b and moves on by 4, leaving c to be read again once its
    // newline arrives.
    for (std::size_t end = fresh.find('\n'); end != std::string::npos;
         end = fresh.find('\n', start))
    {
        applyControl(fresh.substr(start, end - start));
        start = end + 1;
    }
    controlApplied_ += static_cast<off_t>(start);
}

void World::applyControl(const std::string& line)
{
    if (line.find_first_not_of(" \t\r") == std::string::npos)
    {
        return;
    }
    try
    {
        const auto patch = nlohmann::json::parse(line);
        const int bus = busNumber(patch.at("bus"));
        // A line with only a bus creates that bus and adds nothing.
        buses_[bus];
        if (!patch.contains("addr"))
        {
            return;
        }
        const auto address = addressOf(patch.at("addr"));
        // remove erases whatever is at the address, or nothing; the line's other keys are not
        // used.
        if (patch.value("remove", false))
        {
            buses_[bus].erase(address);
            return;
        }
        // An existing device is patched in place; otherwise the line describes a new device, with
        // kind defaulting to regmap.
        if (Device* existing = device(bus, address))
        {
            existing->configure(patch);
            return;
        }
        addDevice(bus, patch);
    }
    catch (const std::exception& e)
    {
        complain(controlPath_ + ": " + e.what() + ": " + line);
    }
}

} // namespace hwsim
