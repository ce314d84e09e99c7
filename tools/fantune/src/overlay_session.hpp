// The overlay commands of one run: the overlay document read from
// /usr/share/swampd/debug_config.json (with -m), the state that allon and
// alloff keep, and the PID configuration /usr/share/swampd/config.json.
#pragma once

#include "overlay.hpp"
#include "run_flags.hpp"

#include <string>

namespace fantune
{

std::string overlayPath();
std::string configPath();

class OverlaySession
{
public:
    explicit OverlaySession(const RunFlags& flags) : flags_(flags)
    {}

    // True when anything exists at the overlay path.
    static bool overlayExists();

    // cleanall: removes the overlay file.
    void cleanAll();
    // With -m and an existing file: reads it (tried twice).
    void loadOverlay();
    // showall debug|config|<anything>: the overlay, the configuration or
    // the first configuration zone's pids.
    void showAll(const std::string& parameters);
    // showpid: the pid's entry in the configuration, then in the overlay.
    void showPid(int64_t zoneId, const std::string& name);
    // pid: sets one key of one pid and writes the overlay.
    void setPid(int64_t zoneId, const std::string& name,
                const std::string& parameters, double value);
    // cleanpid: removes one pid from the zone and writes the overlay.
    void cleanPid(int64_t zoneId, const std::string& name);
    // Reads back the loaded overlay's first zone for allon/alloff.
    void restoreOverlayState();
    // allon/alloff: switches the zone's incrementPid and stepwise pids and
    // writes the overlay (null when the zone has none and nothing is kept);
    // 0, or -1 when the configuration is unusable or the file cannot be
    // written.
    int setZoneEnable(int64_t zoneId, const std::string& key, double value);

    const json& overlay() const
    {
        return overlay_;
    }
    bool loaded() const
    {
        return loaded_;
    }

private:
    // Replaces the file whole (temporary file, then rename); false after
    // reporting a failure.
    static bool writeJsonFile(const std::string& path, const json& document);

    const RunFlags& flags_;
    json overlay_;
    bool loaded_ = false;
    ZonePids zonePids_;
    ZoneMasks zoneMasks_;
};

} // namespace fantune
