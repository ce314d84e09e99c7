/*
 * Converts the failover setting to its JSON text and back. Saving hands the text to
 * tarnel::replaceFileContent with a fixed mode and turns the step that failed into a readable
 * reason. Loading creates the file with the defaults when stat finds nothing there. Otherwise it
 * reads and parses the file and checks each known member before any value reaches `setting`.
 */
#include "failover_config.hpp"

#include "tarnel/file_replacement.hpp"
#include "tarnel/json_integer.hpp"
#include "tarnel/json_parse.hpp"
#include "tarnel/read_file.hpp"

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <sys/stat.h>

namespace nicswitchd
{

namespace
{

constexpr mode_t configMode = 0640;

// The channel a JSON value stands for; nullopt when it is no number or
// lies outside the 32-bit range.
std::optional<int32_t> channelOf(const nlohmann::json& value)
{
    // Booleans pass on to jsonInteger, so true reads as channel 1 and false as 0; strings, nulls,
    // arrays and objects are refused here.
    if (!value.is_number() && !value.is_boolean())
    {
        return std::nullopt;
    }
    return tarnel::jsonInteger<int32_t>(value);
}

} // namespace

std::string configText(const FailoverSetting& setting)
{
    nlohmann::json object = {{"enable", setting.enable},
                             {"preferrChannel", setting.channel}};
    // nlohmann::json keeps object keys sorted, so "enable" comes before "preferrChannel"; dump(4)
    // indents by four spaces and adds no final newline.
    return object.dump(4);
}

bool saveFailoverConfig(const std::string& path, const FailoverSetting& setting,
                        std::string& why)
{
    // The mode is exactly 0640, whatever the old file had.
    tarnel::ReplaceOptions options;
    options.newFileMode = configMode;
    options.keepMode = false;
    const auto outcome =
        tarnel::replaceFileContent(path, configText(setting), options);
    if (outcome)
    {
        return true;
    }
    const char* step = "replace";
    switch (outcome.failed)
    {
        case tarnel::ReplaceStep::target:
            step = "replace what stands at";
            break;
        case tarnel::ReplaceStep::create:
            step = "create a temporary file beside";
            break;
        case tarnel::ReplaceStep::write:
            step = "write";
            break;
        case tarnel::ReplaceStep::owner:
            step = "keep the owner of";
            break;
        case tarnel::ReplaceStep::mode:
            step = "set the mode of";
            break;
        case tarnel::ReplaceStep::sync:
            step = "sync";
            break;
        case tarnel::ReplaceStep::rename:
        case tarnel::ReplaceStep::none:
            step = "rename over";
            break;
    }
    // Each step gives the words that read before the path, e.g. a failed create gives "cannot
    // create a temporary file beside <path>: " followed by the errno text.
    why = std::string("cannot ") + step + " " + path + ": " +
          std::strerror(outcome.error);
    return false;
}

LoadResult loadFailoverConfig(const std::string& path, FailoverSetting& setting,
                              std::string& why)
{
    struct stat st
    {};
    // Only ENOENT counts as missing; any other stat failure, such as a permission error, falls
    // through to the read below.
    if (::stat(path.c_str(), &st) < 0 && errno == ENOENT)
    {
        if (!saveFailoverConfig(path, FailoverSetting{}, why))
        {
            return LoadResult::CreateFailed;
        }
        return LoadResult::Created;
    }

    // Read whole, whatever its size, as every JSON file of the system.
    auto file = tarnel::readRegularFile(path);
    if (!file.ok())
    {
        why = path + ": " + file.reason;
        return LoadResult::Refused;
    }
    auto parsed = tarnel::parseJson(file.text);
    // Tested before ok() so that a document nested too deeply keeps the parser's own message;
    // every other parse failure gets the generic one below.
    if (parsed.tooDeep())
    {
        why = path + ": " + parsed.error;
        return LoadResult::Refused;
    }
    const nlohmann::json& json = parsed.document;
    if (!parsed.ok() || !json.is_object())
    {
        why = path + " holds no JSON object";
        return LoadResult::Refused;
    }

    // Filled in a fresh default setting so that a refusal after an accepted member leaves
    // `setting` unchanged, e.g. {"enable": false, "preferrChannel": "2"} changes nothing.
    FailoverSetting loaded;
    if (auto it = json.find("enable"); it != json.end())
    {
        if (!it->is_boolean())
        {
            why = path + ": \"enable\" is not a boolean";
            return LoadResult::Refused;
        }
        loaded.enable = it->get<bool>();
    }
    if (auto it = json.find("preferrChannel"); it != json.end())
    {
        auto channel = channelOf(*it);
        if (!channel)
        {
            why = path + ": \"preferrChannel\" is not a 32-bit number";
            return LoadResult::Refused;
        }
        loaded.channel = *channel;
    }
    setting = loaded;
    return LoadResult::Loaded;
}

} // namespace nicswitchd
