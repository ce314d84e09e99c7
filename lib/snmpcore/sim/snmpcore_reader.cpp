// snmpcore-reader: reads the BMC's data through libsnmpcore the way an SNMP
// agent does (dlopen, dlsym, caller-provided records) and prints it.
//
//   snmpcore-reader [--library PATH] [--summary] [FAMILY...]
//
// FAMILY: sensors, discrete, events, health, hardware, raid, network
// (default: all).
// --summary prints one line of counts (the simulated BMC's status line).
// The library's own diagnostics go to standard error. The records' texts
// come from devices and peers: printed with their control characters
// escaped.
#include "snmpcore/snmpcore.h"
#include "tarnel/log_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// A text field that may fill its width without a NUL.
template <std::size_t N>
std::string text(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

class Library
{
public:
    explicit Library(const char* path) : handle_(dlopen(path, RTLD_NOW))
    {
        if (handle_ == nullptr)
        {
            tarnel_print_text(stderr, "snmpcore-reader: %s\n", dlerror());
            // Exiting here means a Library with a null handle never exists, so function() and the
            // destructor need no null check; exit status 2 tells a load failure apart from normal
            // runs, which return 0.
            std::exit(2);
        }
    }
    ~Library()
    {
        dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The exported function `name`, or null (with a note) when missing.
    template <typename F>
    F* function(const char* name)
    {
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr)
        {
            // The note goes to standard output among the records, not to standard error. Callers
            // treat null as "skip this family", so that family's part is left out of the summary
            // line.
            tarnel_print_text(stdout, "%s: not exported\n", name);
        }
        // The cast cannot check anything: the caller's F must match the exported function's real
        // signature, or the call through it is undefined.
        return reinterpret_cast<F*>(symbol);
    }

private:
    void* handle_;
};

// Collects one text per family in the order the families run; main joins them with ", " into the
// single status line printed last.
struct Summary
{
    std::vector<std::string> parts;
    void add(const std::string& part)
    {
        parts.push_back(part);
    }
};

void sensors(Library& lib, bool verbose, Summary& summary)
{
    auto* get =
        lib.function<void(SensorPropertyList*, uint32_t)>("getSensorProperty");
    if (get == nullptr)
    {
        return;
    }
    // Indexed by sensor type, so it must hold a name for every type below SENSOR_TYPE_COUNT, in
    // the library's type order.
    static constexpr const char* kinds[] = {"current", "fan", "power", "temp",
                                            "voltage"};
    std::string counts;
    for (uint32_t type = 0; type < SENSOR_TYPE_COUNT; ++type)
    {
        // A fresh value-initialized list for each type, so nothing written by the previous type's
        // call carries over into this one.
        auto list = std::make_unique<SensorPropertyList>();
        get(list.get(), type);
        // found starts as the count the library reports, which may exceed SENSOR_MAX_NUM; the loop
        // caps only the records read, and the summary shows this raw count.
        uint32_t found = list->count;
        for (uint32_t i = 0; i < list->count && i < SENSOR_MAX_NUM; ++i)
        {
            const SensorProperty& s = list->records[i];
            // A lone record that is not functional and has the value "N/A" is how an empty type
            // comes back. For example, count 1 with that record gives "fan 0". The record is still
            // printed in verbose mode.
            if (s.status == SENSOR_STATUS_NOT_FUNCTIONAL &&
                text(s.value) == "N/A" && list->count == 1)
            {
                found = 0; // the default record: nothing of this type
            }
            if (verbose)
            {
                tarnel_print_text(
                    stdout,
                    "sensor %-24s %10s %-8s status %u (warn %s..%s, crit "
                    "%s..%s)\n",
                    text(s.name).c_str(), text(s.value).c_str(),
                    text(s.unit).c_str(), s.status, text(s.warningLow).c_str(),
                    text(s.warningHigh).c_str(), text(s.criticalLow).c_str(),
                    text(s.criticalHigh).c_str());
            }
        }
        // Builds space-joined "kind count" pairs, e.g. "current 2 fan 0 power 1 ...".
        counts += (counts.empty() ? "" : " ") + std::string(kinds[type]) + " " +
                  std::to_string(found);
    }
    summary.add("sensors: " + counts);
}

void discrete(Library& lib, bool verbose, Summary& summary)
{
    auto* get =
        lib.function<void(DisSensorPropertyList*)>("getDisSensorProperty");
    if (get == nullptr)
    {
        return;
    }
    auto list = std::make_unique<DisSensorPropertyList>();
    get(list.get());
    // The loop reads at most min(count, SENSOR_MAX_NUM) records. Unlike sensors, no lone default
    // record is recognised, so the summary always shows the count as returned.
    for (uint32_t i = 0; verbose && i < list->count && i < SENSOR_MAX_NUM; ++i)
    {
        const DisSensorProperty& s = list->records[i];
        tarnel_print_text(stdout,
                          "discrete %-22s %-24s %-16s type %u value %u\n",
                          text(s.name).c_str(), text(s.info).c_str(),
                          text(s.sensorType).c_str(), s.sensorTypeId, s.value);
    }
    summary.add("discrete " + std::to_string(list->count));
}

void events(Library& lib, bool verbose, Summary& summary)
{
    // The int result is a status: nonzero means the read failed and entries must not be used.
    auto* get = lib.function<int(uint32_t, ServerEventLogInfo*)>(
        "getServerEventLogInfo");
    if (get == nullptr)
    {
        return;
    }
    // Starts with count 0 and null entries, so a call that succeeds without filling them prints
    // nothing and frees null.
    ServerEventLogInfo info{0, nullptr};
    if (get(EVENT_LOG_ALL, &info) != 0)
    {
        // A failed read still adds a part, so the summary shows "events 0" rather than dropping
        // the family.
        summary.add("events 0");
        return;
    }
    for (uint32_t i = 0; verbose && i < info.count; ++i)
    {
        const EventLogEntry& e = info.entries[i];
        tarnel_print_text(stdout, "event %u %s %-13s %-8s %s %s: %s\n", e.id,
                          text(e.dateTime).c_str(), text(e.severity).c_str(),
                          text(e.status).c_str(), text(e.type).c_str(),
                          text(e.name).c_str(), text(e.description).c_str());
    }
    summary.add("events " + std::to_string(info.count));
    // The entries array is allocated by the library and freed here with std::free after its count
    // is used, so it must come from the malloc family.
    std::free(info.entries);
}

void health(Library& lib, bool verbose, Summary& summary)
{
    auto* get = lib.function<void(char*)>("getServerHealthStatus");
    if (get == nullptr)
    {
        return;
    }
    // Zeroed so an accessor that writes nothing leaves an empty text.
    char status[SERVER_HEALTH_SIZE] = {};
    get(status);
    // Forces a terminator in the last byte, so a status that fills the whole buffer still prints
    // as text, cut short by one character.
    status[SERVER_HEALTH_SIZE - 1] = '\0';
    if (verbose)
    {
        tarnel_print_text(stdout, "health %s\n", status);
    }
    summary.add(std::string("health ") + status);
}

// Reads one inventory list and prints its names.
template <typename List>
void inventoryList(Library& lib, const char* accessor, const char* label,
                   bool verbose, std::string& counts)
{
    auto* get = lib.function<void(List*)>(accessor);
    if (get == nullptr)
    {
        return;
    }
    auto list = std::make_unique<List>();
    // Zeroes the whole list explicitly before the call, so any part the accessor leaves unwritten
    // reads as count 0 and empty names.
    std::memset(list.get(), 0, sizeof(List));
    get(list.get());
    uint32_t count = list->count;
    // std::size of the records array caps the index, so a count larger than the array is only
    // reported, never used to read past it.
    for (uint32_t i = 0; verbose && i < count && i < std::size(list->records);
         ++i)
    {
        tarnel_print_text(stdout, "%s %s\n", label,
                          text(list->records[i].name).c_str());
    }
    // Appends "label count", e.g. "riser 2 psu 2"; a missing accessor returned earlier, leaving
    // its label out entirely.
    counts += (counts.empty() ? "" : " ") + std::string(label) + " " +
              std::to_string(count);
}

void hardware(Library& lib, bool verbose, Summary& summary)
{
    std::string counts;
    inventoryList<RiserHwInfoList>(lib, "getRiserHwInfoFromDb", "riser",
                                   verbose, counts);
    inventoryList<PsuHwInfoList>(lib, "getPsuHwInfoFromDb", "psu", verbose,
                                 counts);
    inventoryList<BpkitHwInfoList>(lib, "getBpkitHwInfoFromDb", "bpkit",
                                   verbose, counts);
    inventoryList<DimmHwInfoList>(lib, "getDimmHwInfoFromDb", "dimm", verbose,
                                  counts);
    inventoryList<ProcessorHwInfoList>(lib, "getProcessorHwInfoFromDb", "cpu",
                                       verbose, counts);
    inventoryList<HddHwInfoList>(lib, "getHddHwInfoFromDb", "hdd", verbose,
                                 counts);
    inventoryList<NtCardHwInfoList>(lib, "getNtCardHwInfoFromDb", "nic",
                                    verbose, counts);
    inventoryList<PcieHwInfoList>(lib, "getPcieHwInfoFromDb", "pcie", verbose,
                                  counts);
    // All eight lists share one "inventory: " part, which is added even when every accessor is
    // missing and the counts are empty.
    summary.add("inventory: " + counts);
}

// The RAID family: controllers, disks, logical drives. A list holding only
// its default record counts as empty.
void raid(Library& lib, bool verbose, Summary& summary)
{
    auto* cards = lib.function<void(RaidInfoList*)>("getRaidInfo");
    auto* disks = lib.function<void(RaidDiskInfoList*)>("getRaidDiskInfo");
    auto* drives =
        lib.function<void(RaidLogicDiskInfoList*)>("getRaidLogicDiskInfo");
    // All three accessors must be exported; if any one is missing, the whole RAID family is left
    // out of the summary.
    if (cards == nullptr || disks == nullptr || drives == nullptr)
    {
        return;
    }
    auto cardList = std::make_unique<RaidInfoList>();
    cards(cardList.get());
    // Caps the reported count to the array size before it is used as a loop bound or a summary
    // number.
    uint32_t cardCount = std::min<uint32_t>(cardList->count, RAID_MAX_NUM);
    // Exactly one card with serial "N/A" and name "RaidCard1" is the library's default record. For
    // example, count 1 with those texts gives "cards 0", and nothing is printed for it.
    if (cardCount == 1 && text(cardList->records[0].sn) == "N/A" &&
        text(cardList->records[0].name) == "RaidCard1")
    {
        cardCount = 0;
    }
    for (uint32_t i = 0; verbose && i < cardCount; ++i)
    {
        const RaidInfo& r = cardList->records[i];
        tarnel_print_text(stdout, "raid %s fw %s sn %s health %s %s\n",
                          text(r.name).c_str(), text(r.fwVersion).c_str(),
                          text(r.sn).c_str(), text(r.raidHealth).c_str(),
                          text(r.temperature).c_str());
    }

    auto diskList = std::make_unique<RaidDiskInfoList>();
    disks(diskList.get());
    uint32_t diskCount = std::min<uint32_t>(diskList->count, RAID_DISK_MAX_NUM);
    // Same default-record rule for disks: a single record named "RaidHdd" means no disks.
    if (diskCount == 1 && text(diskList->records[0].name) == "RaidHdd")
    {
        diskCount = 0;
    }
    for (uint32_t i = 0; verbose && i < diskCount; ++i)
    {
        const RaidDiskInfo& d = diskList->records[i];
        tarnel_print_text(stdout, "raid disk %-10s %-14s %-16s %s %s\n",
                          text(d.name).c_str(), text(d.raidName).c_str(),
                          text(d.sn).c_str(), text(d.size).c_str(),
                          text(d.devStatus).c_str());
    }

    auto driveList = std::make_unique<RaidLogicDiskInfoList>();
    // Set to 0 before the call, so an accessor that returns without writing leaves no drives
    // rather than a stale count.
    driveList->count = 0;
    drives(driveList.get());
    uint32_t driveCount =
        std::min<uint32_t>(driveList->count, RAID_DISK_MAX_NUM);
    // A single record named "RaidLogicDisk" is the default record, so it means no logical drives.
    if (driveCount == 1 && text(driveList->records[0].name) == "RaidLogicDisk")
    {
        driveCount = 0;
    }
    for (uint32_t i = 0; verbose && i < driveCount; ++i)
    {
        const RaidLogicDiskInfo& l = driveList->records[i];
        tarnel_print_text(stdout, "raid drive %-12s %s %s %s %s\n",
                          text(l.name).c_str(), text(l.raidName).c_str(),
                          text(l.raidLevel).c_str(), text(l.state).c_str(),
                          text(l.size).c_str());
    }
    summary.add("raid: cards " + std::to_string(cardCount) + " disks " +
                std::to_string(diskCount) + " drives " +
                std::to_string(driveCount));
}

// The network families: IPv4 and IPv6 of eth0 and eth1, the bond.
void network(Library& lib, bool verbose, Summary& summary)
{
    auto* preset = lib.function<void(int, NetworkIpv4Config*)>(
        "setDefaultNetworkIpv4Config");
    auto* ipv4 = lib.function<void(uint32_t, NetworkIpv4Config*)>(
        "getNetworkIpv4Config");
    auto* ipv6 = lib.function<void(int, NetworkIpv6AddressList*)>(
        "getNetworkIpv6Address");
    auto* bond =
        lib.function<uint32_t(NetworkBondConfig*)>("getNetworkBondConfig");
    if (preset == nullptr || ipv4 == nullptr || ipv6 == nullptr ||
        bond == nullptr)
    {
        return;
    }
    std::string counts;
    for (int eth : {0, 1})
    {
        // v4 has no initializer: preset must run first to fill it with the library's defaults for
        // this interface. The getter then overwrites it with live values, and any field the getter
        // leaves alone keeps its default.
        NetworkIpv4Config v4;
        preset(eth, &v4);
        ipv4(static_cast<uint32_t>(eth), &v4);
        // Zeroed so a list the accessor does not fill has count 0.
        NetworkIpv6AddressList v6{};
        ipv6(eth, &v6);
        uint32_t v6Count =
            std::min<uint32_t>(v6.count, NETWORK_IPV6_ADDRESS_MAX_NUM);
        if (verbose)
        {
            tarnel_print_text(stdout, "network %s ipv4 %s/%u %s gateway %s\n",
                              text(v4.interfaceName).c_str(),
                              text(v4.address).c_str(), v4.prefixLength,
                              text(v4.origin).c_str(),
                              text(v4.defaultGateway).c_str());
            for (uint32_t i = 0; i < v6Count; ++i)
            {
                const NetworkIpv6Address& a = v6.entries[i];
                // Entries whose address is "N/A" are skipped when printing, but they are still
                // counted in v6Count.
                if (text(a.address) == "N/A")
                {
                    continue; // the default entry: no address
                }
                tarnel_print_text(stdout, "network %s ipv6 %s/%d %s\n",
                                  text(v4.interfaceName).c_str(),
                                  text(a.address).c_str(), a.prefixLength,
                                  text(a.origin).c_str());
            }
        }
        // Each interface adds "name address origin" to the summary; IPv6 addresses appear only in
        // verbose output.
        counts += (counts.empty() ? "" : " ") + text(v4.interfaceName) + " " +
                  text(v4.address) + " " + text(v4.origin);
    }
    // Zeroed so bond fields the accessor does not write print as empty text and 0.
    NetworkBondConfig b{};
    bond(&b);
    if (verbose)
    {
        tarnel_print_text(stdout, "network bond %s support %d primary %s\n",
                          text(b.bondState).c_str(), b.bondSupport,
                          text(b.primary).c_str());
    }
    summary.add("network: " + counts + " " + text(b.bondState));
}
} // namespace

int main(int argc, char** argv)
{
    // The default library name is resolved through the normal dlopen search path; --library
    // replaces it.
    const char* path = "libsnmpcore.so.40";
    bool summaryOnly = false;
    std::set<std::string> families;
    for (int i = 1; i < argc; ++i)
    {
        std::string_view arg = argv[i];
        // "--library" given as the last argument has no path after it, so it falls through and is
        // stored as a family name.
        if (arg == "--library" && i + 1 < argc)
        {
            path = argv[++i];
        }
        else if (arg == "--summary")
        {
            summaryOnly = true;
        }
        else if (arg == "-h" || arg == "--help")
        {
            tarnel_print_text(
                stdout, "usage: snmpcore-reader [--library PATH] [--summary] "
                        "[sensors|discrete|events|health|hardware|raid|"
                        "network]...\n");
            return 0;
        }
        else
        {
            // Any other argument is taken as a family name without checking it. An unknown name
            // such as "foo" makes the set non-empty but selects nothing, so the output is an empty
            // line.
            families.insert(std::string(arg));
        }
    }
    auto wanted = [&](const char* family) {
        // An empty set means every family runs.
        return families.empty() || families.count(family) != 0;
    };

    // The library is loaded only after the arguments are parsed, so --help prints usage without
    // loading it.
    Library lib(path);
    Summary summary;
    bool verbose = !summaryOnly;
    // Families run in this fixed order whatever the argument order, so the summary parts always
    // appear in this order.
    if (wanted("sensors"))
    {
        sensors(lib, verbose, summary);
    }
    if (wanted("discrete"))
    {
        discrete(lib, verbose, summary);
    }
    if (wanted("events"))
    {
        events(lib, verbose, summary);
    }
    if (wanted("health"))
    {
        health(lib, verbose, summary);
    }
    if (wanted("hardware"))
    {
        hardware(lib, verbose, summary);
    }
    if (wanted("raid"))
    {
        raid(lib, verbose, summary);
    }
    if (wanted("network"))
    {
        network(lib, verbose, summary);
    }
    std::string line;
    for (const auto& part : summary.parts)
    {
        // Joins the parts with ", ". The line is printed in verbose mode too, as the last line
        // after the records.
        line += (line.empty() ? "" : ", ") + part;
    }
    tarnel_print_text(stdout, "%s\n", line.c_str());
    return 0;
}
