/*
 * Carries out fantune's overlay commands: it prints the PID configuration and the debug overlay,
 * and it edits, writes and removes the overlay file. OverlaySession keeps the overlay document
 * that loadOverlay reads (only with -m); showAll, showPid, setPid and cleanPid then work from it,
 * and while nothing is loaded it stays a null json, so an edit starts a new overlay.
 * restoreOverlayState turns the loaded overlay into zonePids_ and zoneMasks_, which setZoneEnable
 * then extends and writes, so it has to run before setZoneEnable. A ConfigError has already been
 * reported by loadJsonFile, while a json::exception is reported through reportUnusableConfig.
 */
#include "overlay_session.hpp"

#include "fanconfig/json_file.hpp"
#include "log.hpp"
#include "tarnel/file_replacement.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace fantune
{

namespace
{

namespace fs = std::filesystem;

// A configuration member that is missing or of another kind: reported,
// and the command ends.
void reportUnusableConfig(const json::exception& e)
{
    tarnel_print_text(stderr, "Unusable pid configuration %s: %s\n",
                      configPath().c_str(), e.what());
}

// Prints a document's file form with its own line breaks; what a line holds
// is escaped as outside text (the dump escapes the control characters of
// strings already, but for DEL).
void printDocument(std::string_view text)
{
    // Splits at each '\n' so that the line break comes from the format and not from the escaped
    // data: "{\n    \"a\": 1\n}\n" prints "{", "    \"a\": 1" and "}", each followed by a newline,
    // and nothing more once the last newline leaves the text empty.
    while (!text.empty())
    {
        const auto end = text.find('\n');
        const bool last = end == std::string_view::npos;
        const auto line = text.substr(0, end);
        // The precision argument of "%.*s" is an int, hence the cast, and the line is not
        // NUL-terminated, so it must carry its own length.
        tarnel_print_text(stdout, last ? "%.*s" : "%.*s\n",
                          static_cast<int>(line.size()), line.data());
        // For the last line (no '\n' found), the whole rest is dropped so that the loop ends.
        // Otherwise the line and its newline are skipped.
        text.remove_prefix(last ? text.size() : end + 1);
    }
}

void printConfigSensors(const json& config)
{
    // Only the first zone is listed. An empty "zones" prints nothing, and a missing member throws
    // json::exception to the caller.
    const json& zones = config.at("zones");
    if (zones.empty())
    {
        return;
    }
    const json& zone = zones.at(0);
    const json& pids = zone.at("pids");
    for (size_t i = 0; i < pids.size(); ++i)
    {
        const json& pid = pids.at(i);
        const auto id = integerOf<int64_t>(zone.at("id"));
        // The name is printed in its JSON form, so a string shows with its quotes.
        const auto name = fileForm(pid.at("name"));
        // get<std::string> throws when "type" is not a string, which ends the listing partway
        // through.
        const auto type = pid.at("type").get<std::string>();
        tarnel_print_text(stdout, "zone_%lld :  %s ; type=%s\n",
                          static_cast<long long>(id), name.c_str(),
                          type.c_str());
    }
}

void printConfigPid(const json& config, int64_t zoneId, const std::string& name)
{
    // nullptr when the configuration has no zone with this id, in which case the loop does not run
    // and nothing is printed.
    const json* pids = configZonePidList(config, zoneId);
    for (size_t j = 0; pids != nullptr && j < pids->size(); ++j)
    {
        if (pidMatches(pids->at(j), name))
        {
            // Each matching pid is printed, so a name that appears twice prints twice. The added
            // "\n" ends the last line, which fileForm leaves open.
            printDocument(fileForm(pids->at(j)) + "\n");
        }
    }
}

// The overlay is printed leniently: what does not match is passed over.
void printOverlayPid(const json& overlay, int64_t zoneId,
                     const std::string& name)
{
    // A null overlay_ (nothing loaded) or a malformed one prints nothing here.
    if (!overlay.is_object() || !overlay.contains("zones") ||
        !overlay["zones"].is_array())
    {
        return;
    }
    for (const auto& zone : overlay["zones"])
    {
        if (!zoneMatches(zone, zoneId))
        {
            continue;
        }
        if (zone.contains("pids") && zone["pids"].is_array())
        {
            for (const auto& pid : zone["pids"])
            {
                if (pidMatches(pid, name))
                {
                    tarnel_print_text(stdout, "-----debug data----- \n");
                    printDocument(fileForm(pid) + "\n");
                }
            }
        }
        // Only the first zone with the id is looked at, even when it has no matching pid or no
        // "pids".
        return;
    }
}

} // namespace

std::string overlayPath()
{
    return tarnel::rootPath("/usr/share/swampd/debug_config.json");
}

std::string configPath()
{
    return tarnel::rootPath("/usr/share/swampd/config.json");
}

bool OverlaySession::overlayExists()
{
    std::error_code error;
    // symlink_status does not follow links, so a dangling symlink counts as existing. An error
    // yields a status that exists() reads as absent.
    return fs::exists(fs::symlink_status(overlayPath(), error));
}

void OverlaySession::cleanAll()
{
    if (!overlayExists())
    {
        return;
    }
    std::error_code error;
    std::string why;
    // A directory is not the overlay: never removed, even when empty.
    if (fs::is_directory(fs::symlink_status(overlayPath(), error)))
    {
        why = "a directory, not a regular file";
    }
    else if (fs::remove(overlayPath(), error); error)
    {
        why = error.message();
    }
    if (!why.empty())
    {
        tarnel_print_text(stderr, "Unable to remove %s: %s\n",
                          overlayPath().c_str(), why.c_str());
        FANTUNE_LOG("Unable to remove %s: %s\n", overlayPath().c_str(),
                    why.c_str());
    }
}

void OverlaySession::loadOverlay()
{
    // Without -m, overlay_ stays null and loaded_ false, so setPid and cleanPid build from nothing
    // and overwrite the file.
    if (!flags_.modify || !overlayExists())
    {
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        try
        {
            overlay_ = fanconfig::loadJsonFile(overlayPath());
            // loaded_ tells restoreOverlayState that there is an overlay to read back.
            loaded_ = true;
            return;
        }
        catch (const fanconfig::ConfigError&)
        {} // reported by loadJsonFile
    }
    // Reached only when both attempts failed. overlay_ is left null, and the command goes on from
    // an empty overlay.
    tarnel_print_text(stderr, "Failed to get old modification information,set "
                              "new information \n");
    if (flags_.verbose)
    {
        FANTUNE_LOG("Failed to get old modification information,set new "
                    "information \n");
    }
}

void OverlaySession::showAll(const std::string& parameters)
{
    if (parameters == "debug")
    {
        tarnel_print_text(stdout, "----all debug modify-----\n");
        // Without -m this prints "null" with no trailing newline, since fileForm adds none.
        printDocument(fileForm(overlay_));
        return;
    }
    try
    {
        if (parameters == "config")
        {
            tarnel_print_text(stdout, "----all config -----\n");
            printDocument(fileForm(fanconfig::loadJsonFile(configPath())));
            return;
        }
        // Any word other than "debug" or "config" lists the first zone's pids.
        printConfigSensors(fanconfig::loadJsonFile(configPath()));
    }
    catch (const fanconfig::ConfigError&)
    {} // reported by loadJsonFile
    catch (const json::exception& e)
    {
        reportUnusableConfig(e);
    }
}

void OverlaySession::showPid(int64_t zoneId, const std::string& name)
{
    try
    {
        // A configuration that cannot be read or used ends the command before the overlay part is
        // printed.
        printConfigPid(fanconfig::loadJsonFile(configPath()), zoneId, name);
    }
    catch (const fanconfig::ConfigError&)
    {
        return; // reported by loadJsonFile
    }
    catch (const json::exception& e)
    {
        reportUnusableConfig(e);
        return;
    }
    printOverlayPid(overlay_, zoneId, name);
}

void OverlaySession::setPid(int64_t zoneId, const std::string& name,
                            const std::string& parameters, double value)
{
    // "p" or "P" becomes its parameter key, and anything else is used as the key itself.
    const std::string key = paramKeyFromLetter(parameters);
    if (flags_.verbose)
    {
        tarnel_print_text(stderr, " setConf %s %s %g\n", name.c_str(),
                          key.c_str(), value);
        FANTUNE_LOG(" setConf %s %s = %0.2f\n", name.c_str(), key.c_str(),
                    value);
    }
    // writeJsonFile reports its own failure, and the file is then left as it was.
    writeJsonFile(overlayPath(),
                  setOverlayParam(overlay_, zoneId, name, key, value));
}

void OverlaySession::cleanPid(int64_t zoneId, const std::string& name)
{
    writeJsonFile(overlayPath(), cleanOverlayPid(overlay_, zoneId, name));
}

void OverlaySession::restoreOverlayState()
{
    // Cleared first, so a second call never merges into an earlier read-back.
    zonePids_.clear();
    zoneMasks_.clear();
    if (!loaded_)
    {
        return;
    }
    if (flags_.verbose)
    {
        tarnel_print_text(stderr, "keep old modification information\n");
        FANTUNE_LOG("keep old modification information\n");
    }
    try
    {
        parseOverlay(overlay_, zonePids_, zoneMasks_);
    }
    catch (const json::exception&)
    {
        tarnel_print_text(stderr,
                          "Failed to get old modification information, delete "
                          "old information, set new information \n");
        if (flags_.verbose)
        {
            FANTUNE_LOG("Failed to get old modification information, delete "
                        "old information, set new information \n");
        }
        // parseOverlay may have filled part of the maps before throwing, so they are emptied again
        // and the run starts with no kept state.
        zonePids_.clear();
        zoneMasks_.clear();
        loaded_ = false;
    }
}

int OverlaySession::setZoneEnable(int64_t zoneId, const std::string& key,
                                  double value)
{
    // The zone id goes to the log as a 32-bit number.
    const long logZone = static_cast<int32_t>(zoneId);
    if (flags_.verbose)
    {
        tarnel_print_text(stderr, "set all sensor  %s %g\n", key.c_str(),
                          value);
        FANTUNE_LOG("set zone_%ld all sensor  %s = %0.2f\n", logZone,
                    key.c_str(), value);
    }
    bool written = false;
    try
    {
        const json config = fanconfig::loadJsonFile(configPath());
        for (const auto& name : configZonePids(config, zoneId))
        {
            // A zone with no incrementPid or stepwise pid adds nothing here, so with no kept state
            // the overlay built below is null.
            recordModification(zonePids_, zoneMasks_, zoneId, name, key, value);
        }
        written = writeJsonFile(overlayPath(),
                                buildOverlayFromMaps(zonePids_, zoneMasks_));
    }
    catch (const fanconfig::ConfigError&)
    {} // reported by loadJsonFile
    catch (const json::exception& e)
    {
        reportUnusableConfig(e);
    }
    // written stays false both for a configuration error and for a failed write, and both return
    // -1.
    if (!written)
    {
        tarnel_print_text(stderr, "set all sensor  %s %g fail !!\n",
                          key.c_str(), value);
        if (flags_.verbose)
        {
            FANTUNE_LOG("set zone_%ld all sensor  %s = %0.2f fail\n", logZone,
                        key.c_str(), value);
        }
        return -1;
    }
    tarnel_print_text(stderr, "set all sensor  %s %g OK \n", key.c_str(),
                      value);
    if (flags_.verbose)
    {
        FANTUNE_LOG("set zone_%ld all sensor  %s = %0.2f OK\n", logZone,
                    key.c_str(), value);
    }
    return 0;
}

bool OverlaySession::writeJsonFile(const std::string& path,
                                   const json& document)
{
    // A new file gets 0666 less the umask; one that exists keeps its owner
    // and mode.
    const auto outcome = tarnel::replaceFileContent(path, fileForm(document));
    // On failure, outcome.error holds the errno value given to strerror.
    if (!outcome)
    {
        tarnel_print_text(stderr, "Unable to open json file.\n");
        FANTUNE_LOG("Unable to open json file.\n");
        FANTUNE_LOG("Writing %s failed, it is left unchanged: %s\n",
                    path.c_str(), std::strerror(outcome.error));
        return false;
    }
    return true;
}

} // namespace fantune
