// Configuration (/usr/sbin/raid_cfg.json), card detection over I2C, and the
// host's power and operating-system state.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sdbus
{
class Message;
}

namespace tarnel::arrayd
{

struct CardAddress
{
    std::int32_t bus = 0;
    std::int32_t addr = 0;
    std::int32_t slot = 0;
};

class RaidConfig
{
public:
    static RaidConfig& getInstance();
    RaidConfig(const RaidConfig&) = delete;
    RaidConfig& operator=(const RaidConfig&) = delete;

    std::int32_t readDataPeriod = 0;
    std::string hardwareChannelType;
    std::int32_t cardCount = 0;
    CardAddress cards[2];
    std::vector<std::string> supportList;

private:
    RaidConfig() = default;
};

inline constexpr const char* raidCfgPath = "/usr/sbin/raid_cfg.json";
inline constexpr const char* detectConfPath =
    "/usr/share/raid/raidi2cdetectconf.ini";
inline constexpr const char* detectResultPath = "/var/volatile/raidi2cnum.ini";

// Results of loadCfg and readCfg besides 0.
inline constexpr int cfgNotRegular = -2;
inline constexpr int cfgOpenFailed = -3;
inline constexpr int cfgInvalid = -4;

// Parses the whole configuration file into `cfg`: 0, -2 (nothing there, or
// not a regular file: a directory, FIFO or device, never waited on), -3
// (cannot be opened or read) or -4 (not valid JSON).
int loadCfg(nlohmann::json& cfg);

// Checks and applies the parsed configuration to RaidConfig (without
// detection): 0, or -4 after a message naming the refused key.
int applyCfg(const nlohmann::json& cfg);

// True when the applied configuration asks for the cards to be probed.
bool cfgWantsDetection(const nlohmann::json& cfg);

// Probes the I2C buses until a card has answered.
void getDynamicAddr();

// One probe of every configured bus at `address` for `expected`: 0 when a
// card was accepted and the result file written, else -1.
// NOLINTNEXTLINE(readability-identifier-naming): the name it is known by
int detect_raid_present_from_i2c(int address, int expected);

// Re-reads the detection settings into Processer and returns the bus list
// (empty when the file is missing, or is no regular file of at most 64 KiB:
// reported once until it is read again).
std::vector<int> readDetectSettings();

// 1 running, 0 off, -1 another state, a negative sd-bus code on failure.
int getHostBootStatus();
// 1 standby (end of POST), 2 another state, a negative code on failure.
int getOsStatus();

// The service that owns both state objects; only its signals are acted on.
inline constexpr const char* hostStateService =
    "xyz.openbmc_project.State.Host";
// Match rules (without their sender) and handlers of the host power and OS
// state.
inline constexpr const char* hostStateMatch =
    "type='signal',interface='org.freedesktop.DBus.Properties',path='/xyz/"
    "openbmc_project/state/host0',arg0='xyz.openbmc_project.State.Host'";
inline constexpr const char* osStateMatch =
    "type='signal',interface='org.freedesktop.DBus.Properties',path='/xyz/"
    "openbmc_project/state/os',arg0='xyz.openbmc_project.State."
    "OperatingSystem.Status'";
void hostStateChanged(sdbus::Message& message);
void osStateChanged(sdbus::Message& message);

// The pause between detection passes (10 s while the host is off, 7 s
// before probing); TARNEL_ARRAYD_DETECT_PAUSE_MS shortens both for tests
// and the simulator.
std::chrono::milliseconds detectPause(std::chrono::milliseconds normal);

} // namespace tarnel::arrayd
