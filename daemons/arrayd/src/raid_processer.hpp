// The process state of arrayd (the Processer singleton and the counters
// beside it) and the collection cycle that the detached worker runs.
#pragma once

#include "raid_card_data.hpp"
#include "tarnel/sdbus_handles.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace sdbus
{
class IConnection;
}

namespace tarnel::arrayd
{

class raid_libbase_t;

inline constexpr std::uint8_t cardClassRaid = 1;
inline constexpr std::uint8_t cardClassHba = 2;

inline constexpr std::uint8_t cardCodeRaidLsi = 2;
inline constexpr std::uint8_t cardCodeRaidPmc = 3;
inline constexpr std::uint8_t cardCodeHbaLsi = 0x12;
inline constexpr std::uint8_t cardCodeRaidVrc = 0x14;
inline constexpr std::uint8_t cardCodeRaidSssnic = 0x15;
inline constexpr std::uint8_t cardCodeUnset = 32;

// Key of the user-slot map: (sid, eid, cid), ordered by cid, eid, sid.
struct SlotKey
{
    std::uint8_t sid;
    std::uint8_t eid;
    std::uint8_t cid;

    friend bool operator<(const SlotKey& a, const SlotKey& b)
    {
        return std::tie(a.cid, a.eid, a.sid) < std::tie(b.cid, b.eid, b.sid);
    }
    friend bool operator==(const SlotKey&, const SlotKey&) = default;
};
using UserSlotMap = std::map<SlotKey, std::string>;

class Processer
{
public:
    static Processer& getInstance();

    Processer(const Processer&) = delete;
    Processer& operator=(const Processer&) = delete;

    // Zeroes both stored copies, so every section is written again at the
    // next successful read.
    void clearStoredCopies();

    // Logging and the buses: print_on, the connection of the object manager
    // and the state matches, and the plain connection of the state reads
    // (the worker's, after start-up).
    int printFlag = 0;
    std::shared_ptr<sdbus::IConnection> connection;
    tarnel::sd::BusPtr propertyBus;

    // The detected card.
    std::string cardTypeName;
    std::uint8_t cardClass = 0;
    std::uint8_t cardCode = cardCodeUnset;
    std::shared_ptr<raid_libbase_t> libHolder;

    // The detection settings (raidi2cdetectconf.ini).
    std::uint32_t smartCycle = 0;
    std::uint32_t waitCycle = 0;
    std::int32_t userSlotMode = 0;
    std::string presentPrefix1;
    std::string presentPrefix2;
    std::uint32_t eidThreshold = 0xffffffffu;

    // The worker's state. The host power is written by the main thread
    // (start-up, host-state match) and read by the worker once per
    // iteration.
    std::atomic<int> gHostPowerOnStatus{0};
    int initialised = 0;
    int notPostOverCount = 0;
    std::int32_t raid_detect_delay = 0;

    // What the tables hold: the stored copies of the sections and the
    // user-slot labels.
    std::unique_ptr<RaidCardData> raidCopy;
    std::unique_ptr<HbaCardData> hbaCopy;
    UserSlotMap userSlotMap;

private:
    Processer();
};

// Counters of the worker beside the singleton.
struct CycleCounters
{
    int startCount = 10;
    int slotMapPending = 1;
    int failureCount = 0;
};
CycleCounters& cycleCounters();

// Set by the host-state and OS-state matches, consumed by the worker.
std::atomic<int>& clearRequest();

// Set when the central database service (re)appears on the bus: its
// memory database starts empty, so the worker creates the tables again and
// writes every section at its next cycle.
std::atomic<int>& rewriteRequest();

class PlatSwitch;

// What a collection cycle works on: the process state, the data operations
// of the detected card and the worker's counters. The worker makes it once
// and hands it down the cycle.
struct CycleContext
{
    Processer& processer;
    PlatSwitch& platform;
    CycleCounters& counters;
};
// The context of this process's singletons.
CycleContext cycleContext();

// One collection cycle (read, compare, events, writes, copy).
void runCycle(CycleContext& context);
// One iteration of the worker: host check, clear request or a cycle; no
// pause.
void workerIteration(CycleContext& context);
// The worker thread's body: iterations with the configured pause; never
// returns.
[[noreturn]] void workerLoop();

// 1 when the set of present disks (cid, sid, did) of `fresh` differs from
// `stored`; 0 when the fresh section is not in state 1.
std::uint16_t checkDiskUpdate(const DiskSection& stored,
                              const DiskSection& fresh);

} // namespace tarnel::arrayd
