#include "raid_config_handle.hpp"

#include "raid_i2c.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "tarnel/root_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>

namespace tarnel::arrayd
{

namespace
{

constexpr int maxProbeBuses = 28;
constexpr int hitsToAccept = 5;
constexpr int maxHits = 6;

// Successful probe reads since the host was last seen off.
int detectHitCount = 0;

struct Probe
{
    int address;
    int expected;
    std::uint8_t code;
    const char* word;
    const char* suffix;
};

constexpr Probe probes[] = {
    {1, 2, cardCodeRaidLsi, "creat_lsi_raid_i2c_conf_file", " "},
    {28, 2, cardCodeRaidLsi, "creat_lsi_raid_9X0_i2c_conf_file", " "},
    {5, 15, cardCodeHbaLsi, "creat_lsi_hba_i2c_conf_file", " "},
    {48, 0, cardCodeRaidVrc, "creat_vrc_raid_i2c_conf_file", " TYPE_RAID_VRC"},
    {61, 0, cardCodeRaidSssnic, "creat_sssnic_raid_i2c_conf_file",
     " TYPE_RAID_SSSNIC"},
};

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() &&
           text.substr(text.size() - tail.size()) == tail;
}

// Removes trailing newlines unless the text is made of newlines only.
std::string trimNewlines(std::string text)
{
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
    return std::strtoul(text, nullptr, 0);
}

void parseBusList(char* value, std::vector<int>& buses)
{
    char* save = nullptr;
    for (char* token = strtok_r(value, ",", &save); token != nullptr;
         token = strtok_r(nullptr, ",", &save))
    {
        unsigned long bus = numberBase0(token);
        if (bus == ULONG_MAX)
        {
            std::fprintf(stderr, "%s Invalid DeviceID:\" %s \n",
                         "get_raid_card_i2c_detect_conf", token);
            return;
        }
        if (buses.size() < maxProbeBuses)
        {
            buses.push_back(static_cast<int>(bus & 0xffff));
        }
    }
}

void parsePresentPrefix(const char* value, Processer& processer)
{
    std::string text = value;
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

// A string property of the host-state service through the property bus.
int readStateProperty(const char* path, const char* interface,
                      const char* property, std::string& value,
                      bool errorsToSyslog)
{
    Processer& processer = Processer::getInstance();
    if (!processer.propertyBus)
    {
        std::fprintf(stderr, "getInstance() gbus == NULL %p\n",
                     static_cast<void*>(processer.propertyBus.get()));
        sd_bus* bus = nullptr;
        int r = sd_bus_open_system(&bus);
        if (r < 0)
        {
            return r;
        }
        processer.propertyBus.reset(bus);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(processer.propertyBus.get(), hostStateService,
                                path, interface, property, &error, &reply, "s");
    if (r < 0)
    {
        if (errorsToSyslog)
        {
            RAID_PRINT("Failed to get OperatingSystem bus_error:[%s] rc: %d "
                       "\n\n",
                       std::strerror(-r), r);
        }
        else
        {
            std::fprintf(stderr,
                         "Failed to get CurrentHostState bus_error:[%s] rc: "
                         "%d \n",
                         std::strerror(-r), r);
        }
    }
    else
    {
        const char* text = nullptr;
        int p = sd_bus_message_read(reply, "s", &text);
        if (p < 0 || text == nullptr)
        {
            RAID_PRINT(errorsToSyslog
                           ? "Failed to parse OperatingSystem response "
                             "message error : %s\n\n"
                           : "Failed to parse CurrentHostState response "
                             "message error : %s\n\n",
                       std::strerror(p < 0 ? -p : EBADMSG));
            r = p < 0 ? p : -EBADMSG;
        }
        else
        {
            value = text;
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush(processer.propertyBus.get());
    return r < 0 ? r : 0;
}

// Reads "interface, {property: variant}" of a PropertiesChanged signal.
bool changedString(sdbus::Message& message, const char* property,
                   std::string& value)
{
    try
    {
        std::string interface;
        std::map<std::string, sdbus::Variant> changed;
        message >> interface >> changed;
        auto found = changed.find(property);
        if (found == changed.end())
        {
            return false;
        }
        value = found->second.get<std::string>();
        return true;
    }
    catch (const std::exception& e)
    {
        RAID_LOG("unreadable %s change: %s\n", property, e.what());
        return false;
    }
}

bool isInteger(const nlohmann::json& value)
{
    return value.is_number_integer();
}

} // namespace

RaidConfig& RaidConfig::getInstance()
{
    static RaidConfig instance;
    return instance;
}

std::chrono::milliseconds detectPause(std::chrono::milliseconds normal)
{
    const char* text = std::getenv("TARNEL_ARRAYD_DETECT_PAUSE_MS");
    if (text == nullptr || *text == '\0')
    {
        return normal;
    }
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0)
    {
        return normal;
    }
    return std::chrono::milliseconds(value);
}

int loadCfg(nlohmann::json& cfg)
{
    const std::string path = rootPath(raidCfgPath);
    struct stat status
    {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        RAID_LOG("cfg file:%s is not regular file\n", raidCfgPath);
        return cfgNotRegular;
    }
    std::ifstream stream(path);
    if (!stream.is_open())
    {
        RAID_LOG("load cfg %s failed\n", raidCfgPath);
        return cfgOpenFailed;
    }
    try
    {
        cfg = nlohmann::json::parse(stream, nullptr, true, false);
    }
    catch (const nlohmann::json::exception& e)
    {
        RAID_LOG("cfg file:%s is not valid JSON: %s\n", raidCfgPath, e.what());
        std::fprintf(stderr, "cfg file %s is not valid JSON: %s\n", raidCfgPath,
                     e.what());
        return cfgInvalid;
    }
    return 0;
}

int applyCfg(const nlohmann::json& cfg)
{
    auto refuse = [](const char* why) {
        RAID_LOG("cfg file:%s refused: %s\n", raidCfgPath, why);
        std::fprintf(stderr, "cfg file %s refused: %s\n", raidCfgPath, why);
        return cfgInvalid;
    };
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
        if (!isInteger(period) || period.get<long long>() < 0 ||
            period.get<long long>() > INT32_MAX)
        {
            return refuse("\"read_data_period\" is not a count of seconds");
        }
        config.readDataPeriod = period.get<std::int32_t>();
        RAID_PRINT("read_data_period, %d\n\n", config.readDataPeriod);
    }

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
        if (addrs["get_way"] == "static")
        {
            if (!addrs.contains("addr") || !addrs["addr"].is_array())
            {
                return refuse("static \"raid_card_addrs\" needs an \"addr\" "
                              "array");
            }
            const auto& list = addrs["addr"];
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
                config.cards[n] = {entry["bus"].get<std::int32_t>(),
                                   entry["addr"].get<std::int32_t>(),
                                   entry["slot"].get<std::int32_t>()};
                ++n;
            }
            config.cardCount = n;
        }
    }
    return 0;
}

bool cfgWantsDetection(const nlohmann::json& cfg)
{
    if (!cfg.contains("raid_card_addrs"))
    {
        RAID_PRINT("loadCfg else raid_card_addrs\n\n");
        return true;
    }
    if (cfg["raid_card_addrs"]["get_way"] == "static")
    {
        return false;
    }
    std::fprintf(stderr, "loadCfg contains raid_card_addrs\n");
    return true;
}

std::vector<int> readDetectSettings()
{
    std::vector<int> buses;
    FILE* file = std::fopen(rootPath(detectConfPath).c_str(), "r");
    if (file == nullptr)
    {
        RAID_PRINT("get_raid_card_i2c_detect_conf no i2c config %s \n\n",
                   detectConfPath);
        return buses;
    }
    Processer& processer = Processer::getInstance();
    char line[100];
    while (std::fgets(line, sizeof line, file) != nullptr)
    {
        if (line[0] == '#')
        {
            continue;
        }
        char* equals = std::strchr(line, '=');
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
        char* value = equals + 1;
        if (key == "RAIDCARDI2CCHANNEL")
        {
            parseBusList(value, buses);
        }
        else if (key == "RAIDCARDPOWERONNOTWAIT")
        {
            processer.waitCycle =
                static_cast<std::uint32_t>(numberBase0(value));
        }
        else if (key == "RAIDCARDUSERSLOT")
        {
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
    std::fclose(file);
    return buses;
}

int detect_raid_present_from_i2c(int address, int expected)
{
    static constexpr const char* self = "detect_raid_present_from_i2c";
    std::vector<int> buses = readDetectSettings();
    std::vector<int> hits;
    bool counted = false;
    for (std::size_t i = 0; i < buses.size(); ++i)
    {
        int bus = buses[i];
        if (bus == 0)
        {
            continue;
        }
        const std::uint8_t zero = 0;
        std::uint8_t value = 0;
        int r = i2cWriteRead(bus, address, &zero, 1, &value, 1);
        RAID_PRINT("%s i2c_read %d addr %d, val %d, ret %d\n\n", self, bus,
                   address, value, r);
        if (value == expected && r == 2)
        {
            hits.push_back(static_cast<int>(i));
            if (detectHitCount < maxHits)
            {
                ++detectHitCount;
                RAID_PRINT("%s i2c_read %d success , count %d, val %d \n\n",
                           self, bus, detectHitCount, value);
                counted = true;
            }
        }
        else
        {
            if (value == 255)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
            RAID_PRINT("Get config %d bus is %d, val %d, no raid detect\n\n",
                       static_cast<int>(i), bus, value);
        }
    }
    if (detectHitCount < hitsToAccept || !counted)
    {
        return -1;
    }
    RaidConfig& config = RaidConfig::getInstance();
    int result = -1;
    for (std::size_t n = 0; n < hits.size(); ++n)
    {
        int bus = buses[hits[n]];
        config.cardCount = static_cast<int>(n) + 1;
        config.cards[n] = {bus, address, 0};
        result = -1;
        if (FILE* file = std::fopen(rootPath(detectResultPath).c_str(), "w"))
        {
            if (std::fprintf(file, "RAIDCARDI2CCHANNEL=%d, %d\n",
                             config.cards[0].bus, config.cards[1].bus) > 0 &&
                std::fprintf(file, "RAIDCARDADDRESS=%d\n", address) > 0)
            {
                result = 0;
            }
            if (std::fclose(file) != 0)
            {
                result = -1;
            }
        }
        std::fprintf(stderr,
                     "detect bus_num %d i2c channel is %d, addr %d, j %d, "
                     "count %d, retval %d\n",
                     static_cast<int>(n), bus, address, hits[n], detectHitCount,
                     result);
        if (n == 1)
        {
            RAID_PRINT("only support 2 slot raidcard \n\n");
            break;
        }
    }
    return result;
}

void getDynamicAddr()
{
    RaidConfig& config = RaidConfig::getInstance();
    int offPasses = 0;
    while (config.cards[0].bus == 0)
    {
        int status = getHostBootStatus();
        if (status == 0)
        {
            ++offPasses;
            detectHitCount = 0;
            std::this_thread::sleep_for(detectPause(std::chrono::seconds(10)));
            if (offPasses < 20)
            {
                RAID_PRINT("raid manager, host state power off, count is "
                           "%d\n\n",
                           offPasses);
            }
            continue;
        }
        if (status != 1)
        {
            std::fprintf(stderr, "getHostBootStatus failed %d wait 10s\n",
                         status);
            std::this_thread::sleep_for(detectPause(std::chrono::seconds(10)));
            continue;
        }
        std::this_thread::sleep_for(detectPause(std::chrono::seconds(7)));
        for (const Probe& probe : probes)
        {
            if (detect_raid_present_from_i2c(probe.address, probe.expected) ==
                0)
            {
                RAID_PRINT("getDynamicAddr %s%s\n\n", probe.word, probe.suffix);
                Processer::getInstance().cardCode = probe.code;
                break;
            }
            RAID_PRINT("getDynamicAddr %s failed\n\n", probe.word);
        }
    }
}

int getHostBootStatus()
{
    std::string state;
    int r = readStateProperty("/xyz/openbmc_project/state/host0",
                              "xyz.openbmc_project.State.Host",
                              "CurrentHostState", state, false);
    if (r < 0)
    {
        return r;
    }
    if (state == "xyz.openbmc_project.State.Host.HostState.Running")
    {
        return 1;
    }
    if (state == "xyz.openbmc_project.State.Host.HostState.Off")
    {
        return 0;
    }
    RAID_PRINT("error host status\n\n");
    return -1;
}

int getOsStatus()
{
    std::string state;
    int r =
        readStateProperty("/xyz/openbmc_project/state/os",
                          "xyz.openbmc_project.State.OperatingSystem.Status",
                          "OperatingSystemState", state, true);
    if (r < 0)
    {
        return r;
    }
    return state == "xyz.openbmc_project.State.OperatingSystem.Status.OSStatus."
                    "Standby"
               ? 1
               : 2;
}

void hostStateChanged(sdbus::Message& message)
{
    std::string state;
    if (!changedString(message, "CurrentHostState", state))
    {
        return;
    }
    Processer& processer = Processer::getInstance();
    int running = endsWith(state, ".Running") ? 1 : 0;
    int old = processer.gHostPowerOnStatus.exchange(running);
    RAID_LOG("gHostPowerOnStatus hostStatusChangedmatch is %d\n\n", running);
    if (old == 0 && running == 1)
    {
        RAID_LOG("hostStatusChangedmatch power on\n\n");
    }
    else if (old == 1 && running == 0)
    {
        clearRequest().store(1);
        RAID_LOG("hostStatusChangedmatch power off after 10s clear data\n\n");
    }
}

void osStateChanged(sdbus::Message& message)
{
    std::string state;
    if (!changedString(message, "OperatingSystemState", state))
    {
        return;
    }
    if (endsWith(state, ".Inactive"))
    {
        RAID_LOG("OperatingSystemStatus match OperatingSystem Inactive\n\n");
        clearRequest().store(1);
    }
}

} // namespace tarnel::arrayd
