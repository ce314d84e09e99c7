// The configuration files: /usr/sbin/raid_cfg.json and the detection
// settings.
#include "raid_config_handle.hpp"

#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "tarnel/json_integer.hpp"
#include "tarnel/json_parse.hpp"
#include "tarnel/log_text.h"
#include "tarnel/read_file.hpp"
#include "tarnel/root_path.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace tarnel::arrayd
{

namespace
{

// Upper bound on the buses kept from RAIDCARDI2CCHANNEL lines; parseBusList silently drops any
// entries past this count.
constexpr int maxProbeBuses = 28;

// A settings line is taken in pieces of at most this many bytes, as fgets
// with a 100-byte buffer would.
constexpr std::size_t settingsPiece = 99;

// A refused detection settings file, reported once until it is read.
ReportedOnce settingsRefused;

// True when `error` (of a failed open) says no file is there at all.
bool nothingAt(int error)
{
    // These errno values count as "no file at all", so loadCfg reports cfgNotRegular instead of
    // cfgOpenFailed; any other open error, such as EACCES, stays an open failure.
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// Removes trailing newlines unless the text is made of newlines only.
std::string trimNewlines(std::string text)
{
    // When the text is empty or only "\r" and "\n", there is nothing to trim and it comes back
    // unchanged. For example, "abc\r\n" becomes "abc", while "\n\n" stays "\n\n".
    std::size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos)
    {
        return text;
    }
    text.erase(end + 1);
    return text;
}

unsigned long numberBase0(const char* text)
{
    // Base 0 takes the prefix into account: "0x1f" gives 31, "010" gives 8 and "12" gives 12. Text
    // with no digits gives 0. Overflow, and a negative text such as "-1", give ULONG_MAX.
    return std::strtoul(text, nullptr, 0);
}

void parseBusList(char* value, std::vector<int>& buses)
{
    char* save = nullptr;
    // strtok_r writes terminators into `value` in place and skips empty fields, so "1,,2" gives
    // the two buses 1 and 2. A trailing newline stays on the last token, but strtoul stops at it.
    for (char* token = strtok_r(value, ",", &save); token != nullptr;
         token = strtok_r(nullptr, ",", &save))
    {
        unsigned long bus = numberBase0(token);
        // A ULONG_MAX token ends the whole list. Buses taken from earlier tokens, and from earlier
        // lines, are kept.
        if (bus == ULONG_MAX)
        {
            tarnel_print_text(stderr, "%s Invalid DeviceID:\" %s \n",
                              "get_raid_card_i2c_detect_conf", token);
            return;
        }
        // Only the first maxProbeBuses entries are kept, counting across every RAIDCARDI2CCHANNEL
        // line. Each one is cut to its low 16 bits, so 0x10003 is stored as 3.
        if (buses.size() < maxProbeBuses)
        {
            buses.push_back(static_cast<int>(bus & 0xffff));
        }
    }
}

void parsePresentPrefix(const char* value, Processer& processer)
{
    std::string text = value;
    // The split is at the first comma only: "ab,cd\n" gives "ab" and "cd", and "a,b,c" gives "a"
    // and "b,c". Without a comma, both prefixes get the same text. The newline that ends the
    // settings line is trimmed off each part.
    std::size_t comma = text.find(',');
    if (comma == std::string::npos)
    {
        processer.presentPrefix1 = trimNewlines(text);
        processer.presentPrefix2 = processer.presentPrefix1;
        return;
    }
    processer.presentPrefix1 = trimNewlines(text.substr(0, comma));
    processer.presentPrefix2 = trimNewlines(text.substr(comma + 1));
}

bool isInteger(const nlohmann::json& value)
{
    // True for signed and unsigned JSON integers but false for floats, so a period written as 15.0
    // is refused.
    return value.is_number_integer();
}

} // namespace

RaidConfig& RaidConfig::getInstance()
{
    // A function-local static, built on first use with thread-safe initialisation; every caller
    // shares this one object.
    static RaidConfig instance;
    return instance;
}

int loadCfg(nlohmann::json& cfg)
{
    using Status = tarnel::FileText::Status;
    tarnel::FileText file = tarnel::readRegularFile(rootPath(raidCfgPath));
    switch (file.status)
    {
        case Status::ok:
            break;
        // An open failure that means "nothing there" falls through and is reported as not regular
        // (-2), matching the header's meaning of -2. Any other open error returns -3.
        case Status::cannotOpen:
            if (!nothingAt(file.error))
            {
                RAID_LOG("load cfg %s failed\n", raidCfgPath);
                return cfgOpenFailed;
            }
            [[fallthrough]];
        case Status::notRegularFile:
            RAID_LOG("cfg file:%s is not regular file\n", raidCfgPath);
            return cfgNotRegular;
        // An oversized or unreadable file is also -3, and its reason goes to both the daemon log
        // and stderr.
        case Status::tooLarge:
        case Status::readFailed:
            RAID_LOG("load cfg %s failed\n", raidCfgPath);
            RAID_LOG("cfg file:%s refused: %s\n", raidCfgPath,
                     file.reason.c_str());
            tarnel_print_text(stderr, "cfg file %s refused: %s\n", raidCfgPath,
                              file.reason.c_str());
            return cfgOpenFailed;
    }
    auto parsed = tarnel::parseJson(file.text);
    // Excessive nesting is checked before general validity so that it gets its own "refused"
    // message; both cases return cfgInvalid.
    if (parsed.tooDeep())
    {
        RAID_LOG("cfg file:%s refused: %s\n", raidCfgPath,
                 parsed.error.c_str());
        tarnel_print_text(stderr, "cfg file %s refused: %s\n", raidCfgPath,
                          parsed.error.c_str());
        return cfgInvalid;
    }
    if (!parsed.ok())
    {
        RAID_LOG("cfg file:%s is not valid JSON: %s\n", raidCfgPath,
                 parsed.error.c_str());
        tarnel_print_text(stderr, "cfg file %s is not valid JSON: %s\n",
                          raidCfgPath, parsed.error.c_str());
        return cfgInvalid;
    }
    // `cfg` is assigned only on success; every failure path leaves the caller's document
    // untouched.
    cfg = std::move(parsed.document);
    return 0;
}

int applyCfg(const nlohmann::json& cfg)
{
    // Logs the refused key to the daemon log and to stderr, and yields cfgInvalid so each check
    // can return it directly.
    auto refuse = [](const char* why) {
        RAID_LOG("cfg file:%s refused: %s\n", raidCfgPath, why);
        tarnel_print_text(stderr, "cfg file %s refused: %s\n", raidCfgPath,
                          why);
        return cfgInvalid;
    };
    // Each key below is reset to its default before it is checked. A refusal returns at once, so
    // the keys before it are already applied, the refused key sits at its default, and the keys
    // after it keep their previous values.
    if (!cfg.is_object())
    {
        return refuse("not a JSON object");
    }
    RaidConfig& config = RaidConfig::getInstance();

    config.hardwareChannelType = "I2C";
    if (cfg.contains("hardware_channel_type"))
    {
        if (!cfg["hardware_channel_type"].is_string())
        {
            return refuse("\"hardware_channel_type\" is not a string");
        }
        config.hardwareChannelType = cfg["hardware_channel_type"];
    }

    config.readDataPeriod = 15;
    if (cfg.contains("read_data_period"))
    {
        const auto& period = cfg["read_data_period"];
        // Out-of-range values yield no value, and negative ones are refused. Zero is accepted,
        // which makes workerLoop run cycles back to back with no sleep.
        const auto seconds = isInteger(period)
                                 ? tarnel::jsonInteger<std::int32_t>(period)
                                 : std::nullopt;
        if (!seconds || *seconds < 0)
        {
            return refuse("\"read_data_period\" is not a count of seconds");
        }
        config.readDataPeriod = *seconds;
        RAID_PRINT("read_data_period, %d\n\n", config.readDataPeriod);
    }

    // An absent key gives the three defaults, but an explicit empty array leaves the list empty.
    config.supportList.clear();
    if (cfg.contains("raidcard_support_list"))
    {
        const auto& list = cfg["raidcard_support_list"];
        if (!list.is_array())
        {
            return refuse("\"raidcard_support_list\" is not an array");
        }
        for (const auto& item : list)
        {
            if (!item.is_string())
            {
                return refuse("\"raidcard_support_list\" holds a non-string");
            }
            config.supportList.push_back(item.get<std::string>());
        }
    }
    else
    {
        config.supportList = {"RAID-LSI", "RAID-PMC", "HBA-LSI"};
    }

    // The card addresses are reset on every apply. cardCount stays 0 unless get_way is "static"
    // and its addr list is accepted.
    config.cardCount = 0;
    config.cards[0] = {};
    config.cards[1] = {};
    if (cfg.contains("raid_card_addrs"))
    {
        const auto& addrs = cfg["raid_card_addrs"];
        if (!addrs.is_object() || !addrs.contains("get_way") ||
            !addrs["get_way"].is_string())
        {
            return refuse("\"raid_card_addrs\" needs a \"get_way\" string");
        }
        // Any other get_way string is accepted here but loads no addresses; cfgWantsDetection then
        // asks for probing.
        if (addrs["get_way"] == "static")
        {
            if (!addrs.contains("addr") || !addrs["addr"].is_array())
            {
                return refuse("static \"raid_card_addrs\" needs an \"addr\" "
                              "array");
            }
            const auto& list = addrs["addr"];
            // cards has two slots, so a third entry is refused. An empty array is accepted with
            // cardCount 0.
            if (list.size() > 2)
            {
                return refuse("more than 2 card addresses");
            }
            int n = 0;
            for (const auto& entry : list)
            {
                if (!entry.is_object() || !entry.contains("bus") ||
                    !entry.contains("addr") || !entry.contains("slot") ||
                    !isInteger(entry["bus"]) || !isInteger(entry["addr"]) ||
                    !isInteger(entry["slot"]))
                {
                    return refuse("a card address needs integer \"bus\", "
                                  "\"addr\" and \"slot\"");
                }
                const auto bus =
                    tarnel::jsonInteger<std::int32_t>(entry["bus"]);
                const auto addr =
                    tarnel::jsonInteger<std::int32_t>(entry["addr"]);
                const auto slot =
                    tarnel::jsonInteger<std::int32_t>(entry["slot"]);
                if (!bus || !addr || !slot)
                {
                    return refuse("a card's \"bus\", \"addr\" or \"slot\" "
                                  "lies outside the 32-bit range");
                }
                // n cannot exceed 1 here because of the size check. When a later entry is refused,
                // cards[0] may already be filled while cardCount stays 0.
                config.cards[n] = {*bus, *addr, *slot};
                ++n;
            }
            config.cardCount = n;
        }
    }
    return 0;
}

// Meant for a document that applyCfg accepted. Indexing "get_way" on a const json relies on that
// check having guaranteed an object with a string get_way.
bool cfgWantsDetection(const nlohmann::json& cfg)
{
    if (!cfg.contains("raid_card_addrs"))
    {
        RAID_PRINT("loadCfg else raid_card_addrs\n\n");
        return true;
    }
    // Only "static" turns probing off. A missing raid_card_addrs key, or any other get_way, asks
    // for detection.
    if (cfg["raid_card_addrs"]["get_way"] == "static")
    {
        return false;
    }
    tarnel_print_text(stderr, "loadCfg contains raid_card_addrs\n");
    return true;
}

std::vector<int> readDetectSettings()
{
    std::vector<int> buses;
    const tarnel::FileText file =
        tarnel::readRegularFile(rootPath(detectConfPath));
    // On failure the bus list is empty and the Processer fields keep their earlier values. Only a
    // file that exists but is refused is reported, once, until a later successful read re-arms the
    // report.
    if (!file.ok())
    {
        if (file.status != tarnel::FileText::Status::cannotOpen)
        {
            RAID_FAIL_ONCE(settingsRefused, "detect settings %s refused: %s\n",
                           detectConfPath, file.reason.c_str());
        }
        RAID_PRINT("get_raid_card_i2c_detect_conf no i2c config %s \n\n",
                   detectConfPath);
        return buses;
    }
    RAID_RECOVER(settingsRefused, "detect settings %s read again\n",
                 detectConfPath);
    Processer& processer = Processer::getInstance();
    std::string_view rest = file.text;
    // The text is cut into pieces the way fgets with a 100-byte buffer would. For example, a
    // 150-byte line becomes a 99-byte piece and then a 51-byte piece, each parsed as a line of its
    // own.
    while (!rest.empty())
    {
        std::size_t length = std::min(rest.size(), settingsPiece);
        const std::size_t newline = rest.substr(0, length).find('\n');
        if (newline != std::string_view::npos)
        {
            length = newline + 1;
        }
        char line[settingsPiece + 1];
        // length is at most settingsPiece, so the terminator always fits in the 100-byte buffer.
        rest.copy(line, length);
        line[length] = '\0';
        rest.remove_prefix(length);
        // A comment is recognised only by '#' as the very first byte of a piece.
        if (line[0] == '#')
        {
            continue;
        }
        char* equals = std::strchr(line, '=');
        // The key is everything before the first '=', or the whole piece when there is none, so
        // "LASTCONFIGLINE" matches with or without its newline and stops the read. Other pieces
        // without '=' are skipped.
        std::string key(line,
                        equals != nullptr ? equals - line : std::strlen(line));
        if (key == "LASTCONFIGLINE" || key == "LASTCONFIGLINE\n")
        {
            break;
        }
        if (equals == nullptr)
        {
            continue;
        }
        // The value still carries the line's newline. The numeric parsers stop at it, and
        // parsePresentPrefix trims it. When a key repeats, a later scalar value overwrites an
        // earlier one.
        char* value = equals + 1;
        if (key == "RAIDCARDI2CCHANNEL")
        {
            parseBusList(value, buses);
        }
        else if (key == "RAIDCARDPOWERONNOTWAIT")
        {
            // strtoul of "-1" is ULONG_MAX, which this cast turns into 4294967295.
            processer.waitCycle =
                static_cast<std::uint32_t>(numberBase0(value));
        }
        else if (key == "RAIDCARDUSERSLOT")
        {
            // atoi reads decimal only, so "0x1" gives 0, unlike the base-0 keys.
            processer.userSlotMode = std::atoi(value);
        }
        else if (key == "RAIDCARDSCANHDDSMARTCYCLE")
        {
            processer.smartCycle =
                static_cast<std::uint32_t>(numberBase0(value));
        }
        else if (key == "RAIDCARDEIDTHRESHOLD")
        {
            processer.eidThreshold =
                static_cast<std::uint32_t>(numberBase0(value));
        }
        else if (key == "RAIDCARDPRESENTPREFIX")
        {
            parsePresentPrefix(value, processer);
        }
    }
    return buses;
}

} // namespace tarnel::arrayd
