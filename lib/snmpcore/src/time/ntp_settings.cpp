// The time-synchronisation method (settings service) and the NTP servers
// and NTP configuration (network service).
#include "../accessor_guard.hpp"
#include "../text_field.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/dbus/client.hpp"
#include "tarnel/dbus/shared_bus.hpp"
#include "tarnel/log_text.h"

#include <cstdio>
#include <exception>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace
{

constexpr const char* settingsService = "xyz.openbmc_project.Settings";
constexpr const char* syncMethodPath = "/xyz/openbmc_project/time/sync_method";
constexpr const char* syncInterface =
    "xyz.openbmc_project.Time.Synchronization";
constexpr const char* methodManual =
    "xyz.openbmc_project.Time.Synchronization.Method.Manual";
constexpr const char* methodNtp =
    "xyz.openbmc_project.Time.Synchronization.Method.NTP";

constexpr const char* networkService = "xyz.openbmc_project.Network";
constexpr const char* networkConfigPath = "/xyz/openbmc_project/network/config";
constexpr const char* systemConfigInterface =
    "xyz.openbmc_project.Network.SystemConfiguration";

using Texts = std::vector<std::string>;

// Throws on a D-Bus error, and sdbus-c++'s get throws when the value is not a string array; every
// caller catches both.
Texts readServerList(const char* property)
{
    return tarnel::dbus::getProperty(tarnel::dbus::processBus(), networkService,
                                     networkConfigPath, systemConfigInterface,
                                     property)
        .get<Texts>();
}

// Steps 4 to 6 of a server change: replace or append, then drop empty
// entries and repeats (the first occurrence stays).
Texts placeServer(Texts servers, const std::string& server, unsigned index)
{
    // An index past the end appends rather than placing: servers {"a","b"} with index 5 and "c"
    // give {"a","b","c"}.
    if (index < servers.size())
    {
        servers[index] = server;
    }
    else
    {
        servers.push_back(server);
    }
    // Example: {"a","","a","b"} becomes {"a","b"}, so writing "" at an index removes that server.
    Texts cleaned;
    for (auto& entry : servers)
    {
        if (entry.empty())
        {
            continue;
        }
        bool seen = false;
        for (const auto& kept : cleaned)
        {
            seen = seen || kept == entry;
        }
        if (!seen)
        {
            cleaned.push_back(std::move(entry));
        }
    }
    return cleaned;
}

int changeNtpServers(const char* server, unsigned index)
{
    // Servers change only in NTP mode. This and every input problem give -1; only a failed write
    // gives -2.
    if (getNTPTimeMode() != NTP_TIME_MODE_NTP)
    {
        tarnel_print_text(stderr,
                          "setNtpServers: TimeSyncMethod is not ntp, can "
                          "not set ntp server.\n");
        return -1;
    }
    Texts servers;
    try
    {
        servers = readServerList("NTPServers");
    }
    catch (const std::exception&)
    {
        tarnel_print_text(stderr, "setNtpServers: Get NTPServers fail.\n");
        return -1;
    }
    servers = placeServer(std::move(servers), server, index);
    // A list left empty after cleaning, such as after clearing the only server, is refused.
    if (servers.empty())
    {
        tarnel_print_text(stderr, "setNtpServers: Ntp server is null.\n");
        return -1;
    }
    // Every remaining entry must pass as IPv4, not only the new one; isValidIP returning 0 rejects
    // the whole change.
    for (const auto& entry : servers)
    {
        if (isValidIP(AF_INET, entry.c_str()) == 0)
        {
            tarnel_print_text(
                stderr, "setNtpServers: Ntp server is not ipv4 format.\n");
            return -1;
        }
    }
    try
    {
        // The whole cleaned list is written back in a single property set.
        tarnel::dbus::setProperty(tarnel::dbus::processBus(), networkService,
                                  networkConfigPath, systemConfigInterface,
                                  "NTPServers", sdbus::Variant(servers));
    }
    catch (const std::exception&)
    {
        tarnel_print_text(stderr, "setNtpServers: Set NTPServers fail.\n");
        return -2;
    }
    return 0;
}

// Needs NTP mode. The fallback list is read and passed back unchanged, because the method takes it
// along with the three numbers.
int applyNtpConfig(uint64_t first, uint64_t second, uint64_t third)
{
    if (getNTPTimeMode() != NTP_TIME_MODE_NTP)
    {
        tarnel_print_text(stderr,
                          "setNTPConfigInfo: TimeSyncMethod is not ntp, "
                          "can not set ntp conf.\n");
        return -1;
    }
    Texts fallback;
    try
    {
        fallback = readServerList("NTPFallbackServers");
    }
    catch (const std::exception&)
    {
        tarnel_print_text(stderr,
                          "setNTPConfigInfo: Get NTPFallbackServers fail.\n");
        // Unlike a failed read in changeNtpServers, a failed fallback read here returns -2.
        return -2;
    }
    try
    {
        // The arguments go in the order third, first, second, fallback, which differs from this
        // function's parameter order.
        tarnel::dbus::call(tarnel::dbus::processBus(), networkService,
                           networkConfigPath, systemConfigInterface,
                           "setNTPconfig", third, first, second, fallback);
    }
    catch (const std::exception&)
    {
        tarnel_print_text(stderr, "setNTPConfigInfo: Set setNTPconfig fail.\n");
        return -2;
    }
    return 0;
}

} // namespace

extern "C"
{
// The Manual method gives MANUAL and the NTP method gives NTP. Any other value, or a failed read,
// gives OTHER.
SNMPCORE_API int getNTPTimeMode(void)
{
    int mode = NTP_TIME_MODE_OTHER;
    try
    {
        auto method = tarnel::dbus::getProperty(tarnel::dbus::processBus(),
                                                settingsService, syncMethodPath,
                                                syncInterface, "TimeSyncMethod")
                          .get<std::string>();
        if (method == methodManual)
        {
            mode = NTP_TIME_MODE_MANUAL;
        }
        else if (method == methodNtp)
        {
            mode = NTP_TIME_MODE_NTP;
        }
    }
    catch (...)
    {
        tarnel_print_text(stderr, "getNTPTimeMode: Get TimeSyncMethod fail.\n");
    }
    return mode;
}

SNMPCORE_API void getNtpServers(char* server, unsigned int index)
{
    if (server == nullptr)
    {
        return;
    }
    snmpcore::guardAccessor(
        "getNtpServers",
        [&] {
            Texts servers;
            try
            {
                servers = readServerList("NTPServers");
            }
            catch (const std::exception&)
            {
                tarnel_print_text(stderr,
                                  "getNtpServers: Get NTPServers fail.\n");
                snmpcore::copyText(server, NTP_SERVER_TEXT_SIZE, "N/A");
                return;
            }
            // `index` counts from 0, while the message below prints it counting from 1.
            if (index < servers.size())
            {
                snmpcore::copyText(server, NTP_SERVER_TEXT_SIZE,
                                   servers[index]);
                return;
            }
            tarnel_print_text(stderr, "getNtpServers: NO NTPServer%u.\n",
                              index + 1);
            snmpcore::copyText(server, NTP_SERVER_TEXT_SIZE, "N/A");
        },
        [&] { snmpcore::copyText(server, NTP_SERVER_TEXT_SIZE, "N/A"); });
}

SNMPCORE_API int setNtpServers(const char* server, unsigned int index)
{
    // An index of NTP_SERVER_MAX_NUM or more is refused before any D-Bus call.
    if (server == nullptr || index >= NTP_SERVER_MAX_NUM)
    {
        return -1;
    }
    // Starts at -2, so a call in which changeNtpServers never sets the result reports a failure.
    int result = -2;
    snmpcore::guardAccessor(
        "setNtpServers", [&] { result = changeNtpServers(server, index); },
        [&] { result = -2; });
    return result;
}

SNMPCORE_API int setNTPConfigInfo(uint64_t first, uint64_t second,
                                  uint64_t third)
{
    // Starts at -2 for the same reason, so a run that never reaches applyNtpConfig's return
    // reports a failure.
    int result = -2;
    snmpcore::guardAccessor(
        "setNTPConfigInfo",
        [&] { result = applyNtpConfig(first, second, third); },
        [&] { result = -2; });
    return result;
}

} // extern "C"
