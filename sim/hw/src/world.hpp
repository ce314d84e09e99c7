// The simulated buses of one process: built from the description file
// and kept up to date from the control journal.
//
// The journal (one JSON object per line, appended by tests) is re-read
// whenever it has grown; when it was replaced or shrank, the description
// is loaded afresh and the whole journal applied again.
#pragma once

#include "device.hpp"

#include <map>
#include <memory>
#include <string>
#include <sys/types.h>

namespace hwsim
{

class World
{
public:
    World(std::string descriptionPath, std::string controlPath);

    // Applies journal lines written since the last call.
    void refresh();

    bool hasBus(int bus) const
    {
        return buses_.contains(bus);
    }
    // The device at `address` on `bus`, or nullptr.
    Device* device(int bus, std::uint16_t address);

private:
    void reload();
    void loadDescription();
    void applyControl(const std::string& line);
    void addDevice(int bus, const nlohmann::json& description);

    using Bus = std::map<std::uint16_t, std::unique_ptr<Device>>;

    std::string descriptionPath_;
    std::string controlPath_;
    std::map<int, Bus> buses_;
    // The journal file applied so far: identity and bytes consumed.
    dev_t controlDevice_ = 0;
    ino_t controlInode_ = 0;
    off_t controlApplied_ = 0;
};

// Writes "hwsim: <message>" to standard error.
void complain(const std::string& message);

} // namespace hwsim
