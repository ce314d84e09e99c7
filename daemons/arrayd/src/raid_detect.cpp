// Card detection: probes of the configured I2C buses until a card has
// answered, and the result file.
#include "raid_config_handle.hpp"
#include "raid_i2c.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "tarnel/env_period.h"
#include "tarnel/file_replacement.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace tarnel::arrayd
{

namespace
{

// A probe address is accepted once detectHitCount reaches 5; the count stops growing at 6.
constexpr int hitsToAccept = 5;
constexpr int maxHits = 6;

// Successful probe reads since the host was last seen off.
int detectHitCount = 0;

// One candidate card: the I2C address read, the byte it must answer with, the card code stored on
// success, and the word and suffix of its log line.
struct Probe
{
    int address;
    int expected;
    std::uint8_t code;
    const char* word;
    const char* suffix;
};

// Tried in this order by getDynamicAddr; the first probe accepted ends the pass, so later entries
// are not tried in that pass.
constexpr Probe probes[] = {
    {1, 2, cardCodeRaidLsi, "creat_lsi_raid_i2c_conf_file", " "},
    {28, 2, cardCodeRaidLsi, "creat_lsi_raid_9X0_i2c_conf_file", " "},
    {5, 15, cardCodeHbaLsi, "creat_lsi_hba_i2c_conf_file", " "},
    {48, 0, cardCodeRaidVrc, "creat_vrc_raid_i2c_conf_file", " TYPE_RAID_VRC"},
    {61, 0, cardCodeRaidSssnic, "creat_sssnic_raid_i2c_conf_file",
     " TYPE_RAID_SSSNIC"},
};

// Replaces the detection result file (the one way of lib/common: a reader
// never sees it empty or half written, a link to a device is refused);
// false (logged) when it cannot be written.
bool writeDetectResult(const RaidConfig& config, int address)
{
    // Both slots' buses are written even when one card was found; for buses 3 and 0 and address 28
    // the text is "RAIDCARDI2CCHANNEL=3, 0\nRAIDCARDADDRESS=28\n".
    const std::string text =
        "RAIDCARDI2CCHANNEL=" + std::to_string(config.cards[0].bus) + ", " +
        std::to_string(config.cards[1].bus) +
        "\nRAIDCARDADDRESS=" + std::to_string(address) + "\n";
    const auto outcome =
        tarnel::replaceFileContent(rootPath(detectResultPath), text);
    if (!outcome)
    {
        RAID_LOG("write %s failed: %s\n", detectResultPath,
                 std::strerror(outcome.error));
    }
    return static_cast<bool>(outcome);
}

} // namespace

// The pause comes from TARNEL_ARRAYD_DETECT_PAUSE_MS, which is read with the bounds 0 and
// 3,600,000 ms and with `normal` as the default.
std::chrono::milliseconds detectPause(std::chrono::milliseconds normal)
{
    const auto normalMs = static_cast<std::uint64_t>(normal.count());
    return std::chrono::milliseconds(tarnel_env_period_ms(
        "TARNEL_ARRAYD_DETECT_PAUSE_MS", 0, 3'600'000, normalMs));
}

// Writes register byte 0 and reads one byte on each configured nonzero bus. A bus hits when both
// messages completed (2) and the byte equals `expected`. The hit count is shared across calls and
// probe addresses. With one bus answering, calls one to four return -1 and the fifth can return 0;
// two answering buses add two per call. A call can succeed only if it added to the count itself.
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
            // A read of 255 adds a 500 ms wait before the next bus.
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
        // Each hit fills the next slot and rewrites the result file, so the returned value is that
        // of the last write; cardCount ends as the number of hits kept.
        config.cardCount = static_cast<int>(n) + 1;
        config.cards[n] = {bus, address, 0};
        result = writeDetectResult(config, address) ? 0 : -1;
        tarnel_print_text(stderr,
                          "detect bus_num %d i2c channel is %d, addr %d, j %d, "
                          "count %d, retval %d\n",
                          static_cast<int>(n), bus, address, hits[n],
                          detectHitCount, result);
        // Only slots 0 and 1 are filled; further hits are dropped.
        if (n == 1)
        {
            RAID_PRINT("only support 2 slot raidcard \n\n");
            break;
        }
    }
    return result;
}

// Blocks until detection has put a nonzero bus in slot 0. Each pass first asks the host state.
// When the host is off, the hit count is reset and the pass waits 10 s. An error or an unknown
// state also waits 10 s. When the host is running, the pass waits 7 s and then tries the probes in
// order until one is accepted, recording its card code.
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
            // Hits gathered before the host went off do not count toward the next acceptance.
            detectHitCount = 0;
            std::this_thread::sleep_for(detectPause(std::chrono::seconds(10)));
            // Only the first 19 off passes are logged.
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
            tarnel_print_text(stderr, "getHostBootStatus failed %d wait 10s\n",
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

} // namespace tarnel::arrayd
