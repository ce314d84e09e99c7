// The fan mode object /xyz/openbmc_project/tarnel/fanMode
// (xyz.openbmc_project.fanMode) and the files that keep the mode across
// restarts: the permanent flag file and the mode-history file.
#pragma once

#include "mode_applier.hpp"
#include "rates.hpp"
#include "state.hpp"
#include "tarnel/held_open_file.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>
#include <string>

namespace fanmoded
{

constexpr const char* fanModePath = "/xyz/openbmc_project/tarnel/fanMode";
constexpr const char* fanModeInterface = "xyz.openbmc_project.fanMode";

// "noset" when /var/lib/fan_fanMode_permanent does not exist, else its
// first word.
std::string readPermanentFlag();
void writePermanentFlag(const std::string& word);
// The first word of the mode-history file; empty when there is none.
std::string readModeHistory(const Settings& settings);
// True when the text holds "autoMode:", "manuAlls:" or "manuOnly:".
bool hasModeKeyword(const std::string& text);
// "fan1#fan2#...", in name order.
std::string buildFanList(const FanTable& fans);

class FanModeObject
{
public:
    // Registers the interface; publish() announces it.
    FanModeObject(sdbus::IConnection& bus, State& state, ModeApplier& applier,
                  bool keepMode);

    // InterfacesAdded, then one PropertiesChanged per property.
    void publish();

private:
    // Every property keeps a stored value; a write that changes it emits
    // PropertiesChanged for that property.
    template <typename T>
    void store(const char* property, T& stored, const T& value);

    std::string buildAllFanRate();
    // The longest fanMode value the interface's property answers can carry
    // (tarnel/dbus/reply_limit.hpp).
    std::size_t longestFanMode() const;
    void setFanMode(const std::string& value);
    bool readPermanentSave();

    State& state_;
    ModeApplier& applier_;
    RateScale scale_;
    // Every fan's PWM file by fan name, as in the fan table (which does
    // not change once started), held open: AllFanRate reads them all on
    // every request.
    std::map<std::string, tarnel::HeldOpenFile> pwmFiles_;
    std::unique_ptr<sdbus::IObject> object_;

    std::string fanMode_;
    std::string fans_;
    std::string allFanRate_;
    int32_t minSetRate_;
    bool logflag_;
    bool permanentSave_;
};

} // namespace fanmoded
