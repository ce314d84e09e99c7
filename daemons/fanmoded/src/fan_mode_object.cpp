/*
 * Serves the fan mode object and keeps the mode's persistent files: it reads and writes the
 * permanent flag file and reads the mode-history file. The constructor opens each fan's PWM file,
 * registers the properties and finishes registration; publish must then announce them. Writes go
 * through store, which signals only on a change. A fanMode write is handed to the ModeApplier and
 * kept only when it succeeds. The getters read files on every call: the history file for fanMode,
 * the PWM files for AllFanRate and the flag file for fanModePermanentSave.
 */
#include "fan_mode_object.hpp"

#include "files.hpp"
#include "log.hpp"
#include "tarnel/dbus/reply_limit.hpp"
#include "tarnel/root_path.h"

#include <exception>
#include <filesystem>
#include <sdbus-c++/sdbus-c++.h>

namespace fanmoded
{

namespace
{

constexpr const char* permanentFlagFile = "/var/lib/fan_fanMode_permanent";

} // namespace

std::string readPermanentFlag()
{
    std::string path = tarnel::rootPath(permanentFlagFile);
    std::error_code ec;
    // An error during the check counts as absence and also yields "noset". An existing file that
    // is empty or unreadable yields an empty word, which both callers treat as neither "noset" nor
    // "permanent".
    if (!std::filesystem::exists(path, ec))
    {
        return "noset";
    }
    return readFileWord(path);
}

void writePermanentFlag(const std::string& word)
{
    replaceFileText(tarnel::rootPath(permanentFlagFile), word);
}

std::string readModeHistory(const Settings& settings)
{
    return readFileWord(tarnel::rootPath(settings.fileModeFile));
}

bool hasModeKeyword(const std::string& text)
{
    // This is a substring match anywhere in the text, so "xxautoMode:50" passes too.
    for (const char* keyword : {"autoMode:", "manuAlls:", "manuOnly:"})
    {
        if (text.find(keyword) != std::string::npos)
        {
            return true;
        }
    }
    return false;
}

std::string buildFanList(const FanTable& fans)
{
    std::string list;
    for (const auto& [name, fan] : fans)
    {
        list += name + "#";
    }
    return list;
}

FanModeObject::FanModeObject(sdbus::IConnection& bus, State& state,
                             ModeApplier& applier, bool keepMode) :
    state_(state),
    applier_(applier), scale_(state.settings),
    object_(sdbus::createObject(bus, fanModePath)),
    fanMode_(state.currentFanMode), fans_(buildFanList(state.fanTable)),
    allFanRate_(fans_), minSetRate_(state.settings.manualMinFanPercentage),
    logflag_(state.testLog), permanentSave_(keepMode)
{
    for (const auto& [name, fan] : state.fanTable)
    {
        pwmFiles_.emplace(name, heldOpenSmallFile(fan.path));
    }
    // Only root and the daemon's own user may write (sd-bus answers anyone
    // else AccessDenied); reading is open to everyone.
    object_->registerProperty("fanMode")
        .onInterface(fanModeInterface)
        .withGetter([this] {
            std::string history = readModeHistory(state_.settings);
            // A non-empty first word of the history file wins over the last mode accepted in this
            // run.
            std::string mode = history.empty() ? fanMode_ : history;
            // A history file grown beyond what a reply carries: the bus
            // would disconnect the daemon for the answer.
            if (mode.size() > longestFanMode())
            {
                throw sdbus::Error(tarnel::dbus::limitsExceeded,
                                   "the fan mode does not fit in a reply");
            }
            return mode;
        })
        .withSetter([this](const std::string& v) { setFanMode(v); })
        .markAsPrivileged();
    object_->registerProperty("fans")
        .onInterface(fanModeInterface)
        .withGetter([this] { return fans_; });
    // The getter reports live rates from the PWM files, or "NoFan" when there are no fans. The
    // setter only updates allFanRate_ and signals on a change.
    object_->registerProperty("AllFanRate")
        .onInterface(fanModeInterface)
        .withGetter([this] {
            std::string rates = buildAllFanRate();
            return rates.empty() ? std::string("NoFan") : rates;
        })
        .withSetter([this](const std::string& v) {
            store("AllFanRate", allFanRate_, v);
        })
        .markAsPrivileged();
    object_->registerProperty("minSetRate")
        .onInterface(fanModeInterface)
        .withGetter([this] { return minSetRate_; });
    object_->registerProperty("logflag")
        .onInterface(fanModeInterface)
        .withGetter([this] {
            // This is re-synced from the shared state on each read, because the setter writes
            // state_.testLog and not logflag_.
            logflag_ = state_.testLog;
            return logflag_;
        })
        .withSetter([this](const bool& v) {
            // The stored value is left alone: no PropertiesChanged.
            state_.testLog = v;
            FANMODED_LOG("set fan mode test log %d\n", v ? 1 : 0);
        })
        .markAsPrivileged();
    object_->registerProperty("fanModePermanentSave")
        .onInterface(fanModeInterface)
        .withGetter([this] { return readPermanentSave(); })
        .withSetter([this](const bool& v) {
            const char* word = v ? "permanent" : "onlyone";
            // The flag file is written even when the value is unchanged; store then signals only
            // if it differs.
            writePermanentFlag(word);
            FANMODED_LOG("set fan mode permanent : %s\n", word);
            store("fanModePermanentSave", permanentSave_, v);
        })
        .markAsPrivileged();
    object_->finishRegistration();
}

void FanModeObject::publish()
{
    object_->emitInterfacesAddedSignal({fanModeInterface});
    for (const char* property : {"fanMode", "fans", "AllFanRate", "minSetRate",
                                 "logflag", "fanModePermanentSave"})
    {
        object_->emitPropertiesChangedSignal(fanModeInterface, {property});
    }
}

template <typename T>
void FanModeObject::store(const char* property, T& stored, const T& value)
{
    if (stored == value)
    {
        return;
    }
    stored = value;
    object_->emitPropertiesChangedSignal(fanModeInterface, {property});
}

std::string FanModeObject::buildAllFanRate()
{
    std::string rates;
    for (auto& [name, pwm] : pwmFiles_)
    {
        // Example: fans fan1 and fan2 give "fan1:<rate>#fan2:<rate>#". Each rate is the first
        // number in that fan's PWM file, converted through the RateScale.
        rates += name + ":" +
                 std::to_string(scale_.pwmToRate(readFileNumber(pwm))) + "#";
    }
    return rates;
}

std::size_t FanModeObject::longestFanMode() const
{
    // Beside the mode, GetAll carries the fan list, the rates (per fan its
    // name, ":", a number and "#") and the names, signatures and numbers
    // of the interface.
    constexpr std::size_t rateDigits = 12;
    constexpr std::size_t room = 4096;
    // Example: fans fan1 and fan2 make fans_ "fan1#fan2#", which is 10 bytes. Then others = 10 +
    // 4096 + 2 × (4 + 12 + 2) = 4142, and the limit is maxReplyBytes − 4142.
    std::size_t others = fans_.size() + room;
    for (const auto& [name, pwm] : pwmFiles_)
    {
        others += name.size() + rateDigits + 2;
    }
    return tarnel::dbus::maxReplyBytes - others;
}

bool FanModeObject::readPermanentSave()
{
    std::string flag = readPermanentFlag();
    // Without a flag file, the configured fanModeHistory setting decides; otherwise only the word
    // "permanent" means true.
    permanentSave_ =
        flag == "noset" ? state_.settings.fanModeHistory : flag == "permanent";
    return permanentSave_;
}

void FanModeObject::setFanMode(const std::string& value)
{
    // A refused value is only logged. The setter returns normally, so the D-Bus Set call still
    // succeeds and fanMode_ stays unchanged.
    if (value.empty())
    {
        FANMODED_LOG("fan mode set fail,not value\n");
        return;
    }
    if (!hasModeKeyword(value))
    {
        FANMODED_LOG("fan mode set fail,wrong value format\n");
        return;
    }
    // A value the property answers (GetAll) could not carry would make
    // the bus disconnect the service.
    if (value.size() > longestFanMode())
    {
        FANMODED_LOG("fan mode set fail,value too long\n");
        return;
    }
    // The value stays -1 when applyFanMode throws, so an exception counts as a refusal, just like
    // a negative return value.
    int result = -1;
    try
    {
        result = applier_.applyFanMode(value);
    }
    catch (const std::exception& e)
    {
        // An unexpected answer of the PID daemon: the mode is not taken.
        FANMODED_LOG("fan mode set fail: %s\n", e.what());
    }
    if (result >= 0)
    {
        store("fanMode", fanMode_, value);
    }
}

} // namespace fanmoded
