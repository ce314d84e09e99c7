/*
 * Gives each present disk of a card's disk section a user-slot label and publishes the labels in
 * the present-disk file. Mode 0 uses the slot id, mode 1 uses "eid:sid", and mode 2 works the
 * labels out from the backplanes over I2C. In mode 2, the backplane part numbers size each
 * backplane, the status reads list the occupied slots, and each disk's locate LED is lit in turn
 * to pair it with a slot. The order is fixed: scanBackplanes fills the BackplaneScan,
 * scanRearBackplanes needs its largeFrontSlots, and matchDisksByLed needs its full online list.
 * The result replaces the map in the Processer singleton.
 */
#include "raid_slot_map.hpp"

#include "raid_i2c.hpp"
#include "raid_libs.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"
#include "tarnel/write_in_place.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::arrayd
{

namespace
{

using namespace std::chrono_literals;

// Bus 33 is the only bus whose large backplane (12 or 25 slots) also reports the slot status of
// rear buses 90 and 91.
constexpr int frontBus33 = 33;
constexpr int rearBus90 = 90;
constexpr int rearBus91 = 91;
// Scan order; buses up to 38 count as front and the others as rear, and a rear bus's position here
// sets its first user slot.
constexpr int backplaneBuses[] = {33, 34, 35, 39, 40, 60, 61};
// The part number is read at 0x57 on these buses and at 0x50 on the rear buses 90 and 91; the slot
// status is always read from 0x30.
constexpr int identificationAddress = 0x57;
constexpr int rearIdentificationAddress = 0x50;
constexpr int controllerAddress = 0x30;

// One occupied slot: its bus, its index on that backplane, its user-slot number and the
// backplane's slot count. assigned becomes 1 once a disk has been matched to it, so no second disk
// takes it.
struct OnlineSlot
{
    int bus;
    std::uint8_t index;
    std::uint8_t userSlot;
    std::uint8_t slots;
    std::uint8_t assigned;
};

// The pointers point into the section, so they stay valid only while the section does; the
// callback returns true on each disk so that the walk goes on.
std::vector<const DiskRecord*> presentDisks(const DiskSection& section)
{
    std::vector<const DiskRecord*> disks;
    forEachPresentDisk(section, [&](const DiskRecord& disk) {
        disks.push_back(&disk);
        return true;
    });
    return disks;
}

// The key the whole map is indexed by; the same disk always gets the same key, so an old label can
// be found again.
SlotKey keyOf(const DiskRecord& disk)
{
    return SlotKey{disk.sid, disk.eid, disk.cid};
}

// The backplane's part number (ten ASCII digits); false when unreadable.
bool readPartNumber(int bus, int address, std::string& part)
{
    // Two attempts with a 50 ms pause between them. Only the second failure is logged before
    // giving up.
    const std::uint8_t offset[2] = {0x00, 0x56};
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        std::uint8_t buffer[10] = {};
        int r = i2cWriteRead(bus, address, offset, 2, buffer, sizeof buffer);
        RAID_PRINT("bus %d, read board ret %d\n\n", bus, r);
        if (r >= 0)
        {
            std::size_t length = 0;
            // The part ends at the first 0 or 0xff byte, so an erased EEPROM reads as success with
            // an empty part, which backplaneSlots then warns about.
            while (length < sizeof buffer && buffer[length] != 0 &&
                   buffer[length] != 0xff)
            {
                ++length;
            }
            part.assign(reinterpret_cast<const char*>(buffer), length);
            return true;
        }
        if (attempt == 0)
        {
            std::this_thread::sleep_for(50ms);
        }
        else
        {
            tarnel_print_text(stderr, "bus %d, read board ret %d continue\n",
                              bus, r);
        }
    }
    return false;
}

// Looks up the slot count of a known part number. For an unknown one, known is false and the
// default is 4 slots in front and 2 at the rear.
int slotsOf(const std::string& part, bool front, bool& known)
{
    static const std::map<std::string, int> table = {
        {"3471902265", 2}, {"3471902318", 2},  {"3471902567", 2},
        {"3471902409", 4}, {"3471902374", 4},  {"3471902531", 8},
        {"3471902452", 8}, {"3471902427", 12}, {"3471902496", 25},
    };
    auto found = table.find(part);
    known = found != table.end();
    if (known)
    {
        return found->second;
    }
    return front ? 4 : 2;
}

// Command plus status read, up to 4 attempts until byte 1 is 0. Returns
// the transfer result (negative on a transfer error); `valid` tells
// whether byte 1 came back 0.
int readStatus(int bus, std::vector<std::uint8_t>& answer, bool& valid)
{
    // Sends the fixed command, then reads the status back from register 0x21. The answer must hold
    // at least 2 bytes, because byte 1 is always checked.
    static const std::uint8_t command[7] = {0x20, 0x05, 0x14, 0x00,
                                            0x05, 0x00, 0x4c};
    const std::uint8_t reg = 0x21;
    valid = false;
    int r = -1;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (attempt > 0)
        {
            std::this_thread::sleep_for(400ms);
        }
        // The write's result is not checked; only the following read decides whether the attempt
        // worked.
        i2cWrite(bus, controllerAddress, command, sizeof command);
        // Filling with 0xff before each read means bytes the read leaves untouched never carry
        // over from an earlier attempt as a valid-looking status.
        std::fill(answer.begin(), answer.end(), 0xff);
        r = i2cWriteRead(bus, controllerAddress, &reg, 1, answer.data(),
                         answer.size());
        // A transfer error ends the attempts at once with no retry; only a nonzero byte 1 leads to
        // another try, 400 ms later.
        if (r < 0)
        {
            return r;
        }
        RAID_PRINT("get ret_buf[1] 0x%02x\n\n", answer[1]);
        if (answer[1] == 0)
        {
            valid = true;
            return r;
        }
    }
    return r;
}

// Holds the locate entry found in the card library. A null entry turns every set into a no-op, so
// the LED walk still runs but no LED ever lights.
class LocateWalk
{
public:
    explicit LocateWalk(LocateEntry locate) : locate_(locate)
    {}

    void set(const DiskRecord& disk, int on) const
    {
        if (locate_ != nullptr)
        {
            // Only the low byte of did is passed; on is 1 to light the LED and 0 to put it out.
            locate_(disk.cid, disk.sid, disk.did & 0xff, on);
        }
    }

private:
    LocateEntry locate_;
};

// Returns null when no library is loaded or the card type is neither of the two LSI codes; dlsym
// itself can also return null.
LocateEntry findLocateEntry()
{
    std::shared_ptr<raid_libbase_t> holder = Processer::getInstance().libHolder;
    if (!holder || holder->handle == nullptr)
    {
        return nullptr;
    }
    std::uint8_t type = holder->getCardType();
    if (type != cardCodeRaidLsi && type != cardCodeHbaLsi)
    {
        return nullptr;
    }
    return reinterpret_cast<LocateEntry>(dlsym(holder->handle, locateSymbol));
}

// The labels of the old map when every present disk has one: only the
// disks still present keep theirs. False when a disk is new.
bool keepOldLabels(const std::vector<const DiskRecord*>& disks,
                   const UserSlotMap& old, UserSlotMap& map)
{
    // The first pass only checks, so a map is never left half filled with old labels. With no
    // present disks this returns true and the map stays empty.
    for (const DiskRecord* disk : disks)
    {
        if (old.count(keyOf(*disk)) == 0)
        {
            return false;
        }
    }
    for (const DiskRecord* disk : disks)
    {
        map[keyOf(*disk)] = old.at(keyOf(*disk));
    }
    return true;
}

// What the backplane scan found: the occupied slots, and the slot count
// of a large front backplane on bus 33 (12 or 25, whose status also
// carries the rear backplanes'), else 0.
struct BackplaneScan
{
    std::vector<OnlineSlot> online;
    int largeFrontSlots = 0;
};

// The user slot of a backplane's first slot.
int firstUserSlot(int bus, std::size_t position, int slots, bool front,
                  int current)
{
    // Buses 34 and 35 start at one and two times their own slot count; for example, a 4-slot
    // backplane on bus 34 starts at 4 and one on bus 35 starts at 8.
    if (bus == 34)
    {
        return slots;
    }
    if (bus == 35)
    {
        return 2 * slots;
    }
    // A rear bus starts at twice its scan position plus 34: bus 39 (position 3) starts at 40, bus
    // 40 at 42, bus 60 at 44 and bus 61 at 46.
    if (!front)
    {
        return 2 * (static_cast<int>(position) + 17);
    }
    // Bus 33 keeps the running base, which starts at 0.
    return current;
}

// The number of slots of a backplane from its part number, with the
// warnings for an unknown or unexpected one.
int backplaneSlots(int bus, bool front, const std::string& part)
{
    if (part.empty())
    {
        tarnel_print_text(
            stderr, "warning : bus %d, 未知背板 ,容错, 不continue\n", bus);
    }
    bool known = false;
    const int slots = slotsOf(part, front, known);
    if (known)
    {
        tarnel_print_text(stderr, "bus %d, 背板物料号 %s, 槽数 %d\n", bus,
                          part.c_str(), slots);
    }
    else
    {
        tarnel_print_text(stderr, "warning bus %d, 连接背板槽数 %d\n", bus,
                          slots);
    }
    // A front backplane should not have 2 slots and a rear one should have exactly 2; either case
    // is only warned about, and the count is still used.
    if ((front && slots == 2) || (!front && slots != 2))
    {
        tarnel_print_text(stderr, "warning! %d, %d\n", bus, slots);
    }
    return slots;
}

// Reads the part number and the slot status of every backplane bus; false
// when a controller answered with an invalid status.
bool scanBackplanes(BackplaneScan& scan)
{
    int base = 0;
    bool skipToRear = false;
    for (std::size_t position = 0; position < std::size(backplaneBuses);
         ++position)
    {
        const int bus = backplaneBuses[position];
        // Buses 33, 34 and 35 are front; 39, 40, 60 and 61 are rear.
        const bool front = bus <= 38;
        // Once bus 33 turns out to be large, buses 34 and 35 are skipped, and only the rear buses
        // of the list are scanned after it.
        if (skipToRear && front)
        {
            continue;
        }
        std::string part;
        // A bus without a readable part number is skipped entirely and leaves base as it was.
        if (!readPartNumber(bus, identificationAddress, part))
        {
            continue;
        }
        const int slots = backplaneSlots(bus, front, part);
        // base is updated before the status is read, so a bus whose status read fails still moves
        // the base on.
        base = firstUserSlot(bus, position, slots, front, base);
        if (bus == frontBus33 && (slots == 12 || slots == 25))
        {
            scan.largeFrontSlots = slots;
            skipToRear = true;
        }
        // The answer is two status bytes plus two bytes per slot; for example, 4 slots need 10
        // bytes.
        std::vector<std::uint8_t> answer(2 * slots + 2);
        bool valid = false;
        int r = readStatus(bus, answer, valid);
        if (r < 0)
        {
            tarnel_print_text(stderr, "bus %d, read disk ret %d\n", bus, r);
            // A transfer error skips only this bus, but a status that never came back valid aborts
            // the whole scan.
            continue;
        }
        if (!valid)
        {
            tarnel_print_text(stderr,
                              "return, bus %d, read disk ret_buf[1] 0x%0x, not "
                              "0x00, invalid\n",
                              bus, answer[1]);
            return false;
        }
        for (int index = 0; index < slots; ++index)
        {
            // Bit 0 of a slot's first byte marks it occupied; slot index i of a 4-slot backplane
            // on bus 34 becomes user slot 4 + i.
            if ((answer[2 + 2 * index] & 0x1) != 0)
            {
                tarnel_print_text(stderr,
                                  "bus: %d, index %d online, user_slot %d\n",
                                  bus, index, base + index);
                scan.online.push_back({bus, static_cast<std::uint8_t>(index),
                                       static_cast<std::uint8_t>(base + index),
                                       static_cast<std::uint8_t>(slots), 0});
            }
        }
    }
    return true;
}

// The rear backplanes behind a large front one (buses 90 and 91): their
// part numbers decide their first user slots, and their slot status comes
// with the front backplane's. False on an invalid status.
bool scanRearBackplanes(BackplaneScan& scan)
{
    // Only runs after scanBackplanes found a 12- or 25-slot front backplane; the rear buses' own
    // slot count is taken as 2.
    const int largeFrontSlots = scan.largeFrontSlots;
    bool present[2] = {false, false};
    bool small = false;
    bool large = false;
    const int rearBuses[2] = {rearBus90, rearBus91};
    for (int i = 0; i < 2; ++i)
    {
        std::string part;
        if (!readPartNumber(rearBuses[i], rearIdentificationAddress, part))
        {
            continue;
        }
        tarnel_print_text(stderr, "bus %d, 背板物料号 %s, 槽数 %d\n",
                          rearBuses[i], part.c_str(), 2);
        present[i] = true;
        // Both rear buses feed the same two flags, so a small part on either bus decides the
        // 12-slot case below.
        if (part == "3471902283")
        {
            tarnel_print_text(stderr, "2*2.5sas\n");
            small = true;
        }
        else if (part == "3471902588")
        {
            tarnel_print_text(stderr, "2*3.5sas\n");
            large = true;
        }
    }
    // First user slots by front size and rear type. With 12 front slots and a small rear part, bus
    // 90 starts at 42 and bus 91 at 46. With 12 and a large part, both present start at 40 and 42,
    // and one alone starts at 42. With 25 and a large part, they start at 40 and 42. Any other mix
    // leaves both at 0.
    int first[2] = {0, 0};
    if (largeFrontSlots == 12 && small)
    {
        first[0] = 42;
        first[1] = present[1] ? 46 : 0;
    }
    else if (largeFrontSlots == 12 && large)
    {
        if (present[0] && present[1])
        {
            first[0] = 40;
            first[1] = 42;
        }
        else
        {
            first[0] = 42;
        }
    }
    else if (largeFrontSlots == 25 && large)
    {
        first[0] = 40;
        first[1] = present[1] ? 42 : 0;
    }
    // Bus 33 reports its own slots and then four bytes for each rear bus: for 12 front slots that
    // is 34 bytes, and the rear bytes start at 26.
    std::vector<std::uint8_t> answer(2 * (largeFrontSlots + 5));
    bool valid = false;
    int r = readStatus(frontBus33, answer, valid);
    if (r < 0)
    {
        tarnel_print_text(stderr, "bus %d, read board ret %d\n", frontBus33, r);
        // A transfer error here drops the rear slots but keeps the front ones, so the scan still
        // counts as a success.
        return true;
    }
    if (!valid)
    {
        tarnel_print_text(stderr,
                          "return, bus %d, read disk ret_buf[1] 0x%02x, not "
                          "0x00, invalid\n",
                          frontBus33, answer[1]);
        return false;
    }
    for (int i = 0; i < 2; ++i)
    {
        if (!present[i])
        {
            continue;
        }
        int userSlot = first[i];
        for (int index = 0; index < 2; ++index, ++userSlot)
        {
            // Rear bus i, slot index j sits at 2 + 2 * largeFrontSlots + 4i + 2j; for 12 front
            // slots, bus 91 index 1 is at 32.
            std::uint8_t first0 =
                answer[2 + 2 * largeFrontSlots + 4 * i + 2 * index];
            tarnel_print_text(stderr, "bus: %d, index %d, ret 0x%02x\n",
                              rearBuses[i], index, first0);
            if ((first0 & 0x1) != 0)
            {
                tarnel_print_text(stderr,
                                  "bus: %d, index %d online, user_slot "
                                  "%d\n",
                                  rearBuses[i], index, userSlot);
                scan.online.push_back(
                    {rearBuses[i], static_cast<std::uint8_t>(index),
                     static_cast<std::uint8_t>(userSlot), 2, 0});
            }
        }
    }
    return true;
}

// Lights each disk's locate LED in turn and gives the disk the first
// unassigned occupied slot whose status shows the LED; false when a
// status read is invalid (the LED is put out first).
bool matchDisksByLed(const std::vector<const DiskRecord*>& disks,
                     BackplaneScan& scan, const LocateWalk& led,
                     UserSlotMap& map)
{
    const int largeFrontSlots = scan.largeFrontSlots;
    for (const DiskRecord* disk : disks)
    {
        // Every LED is put out first, so the only LED that shows during a step is the current
        // disk's.
        led.set(*disk, 0);
    }
    for (const DiskRecord* disk : disks)
    {
        led.set(*disk, 1);
        // Per disk, each slot bus is read at most once and the answer reused for its other slots.
        // Buses 90 and 91 each get their own read of bus 33.
        std::map<int, std::vector<std::uint8_t>> answers;
        for (OnlineSlot& slot : scan.online)
        {
            if (slot.assigned != 0)
            {
                continue;
            }
            const bool rear = slot.bus == rearBus90 || slot.bus == rearBus91;
            const int readBus = rear ? frontBus33 : slot.bus;
            auto known = answers.find(slot.bus);
            if (known == answers.end())
            {
                std::vector<std::uint8_t> answer(
                    rear ? 2 * (largeFrontSlots + 5) : 2 * (slot.slots + 1));
                bool valid = false;
                // Only validity is checked; a transfer error also leaves valid false and so ends
                // the whole match.
                readStatus(readBus, answer, valid);
                if (!valid)
                {
                    led.set(*disk, 0);
                    tarnel_print_text(
                        stderr, "return, read i2c %d reg failed, ret %d \n",
                        readBus, answer[1]);
                    return false;
                }
                known = answers.emplace(slot.bus, std::move(answer)).first;
            }
            const std::vector<std::uint8_t>& answer = known->second;
            // The same offsets as the scans; a rear slot's bytes come from the bus 33 answer.
            std::size_t at = rear ? 2 + 2 * largeFrontSlots +
                                        4 * (slot.bus == rearBus91 ? 1 : 0) +
                                        2 * slot.index
                                  : 2 + 2 * slot.index;
            // A slot whose two bytes fall outside the answer is skipped rather than read past its
            // end.
            if (at + 1 >= answer.size())
            {
                continue;
            }
            RAID_PRINT("bus:%d, index %d, ret: 0x%02x, 0x%02x\n\n", slot.bus,
                       slot.index, answer[at], answer[at + 1]);
            // Bits 2 and 3 of the slot's second byte show the locate LED; the first such slot
            // wins, and later slots are not checked for this disk.
            if ((answer[at + 1] & 0x0c) != 0)
            {
                map[keyOf(*disk)] = std::to_string(slot.userSlot);
                slot.assigned = 1;
                break;
            }
        }
        led.set(*disk, 0);
    }
    return true;
}

// Mode 2: the user slot of each present disk found by its locate LED on
// the backplanes; false when a status read fails or a disk stays unmapped.
bool getSlotMapByLocate(const DiskSection& section, UserSlotMap& map)
{
    RAID_PRINT("Processer::getSlotMapByLocate--------------------------------"
               "start\n\n");
    const LocateWalk led(findLocateEntry());
    const std::vector<const DiskRecord*> disks = presentDisks(section);
    // When every present disk already has a label in Processer's map, those labels are reused and
    // no I2C traffic happens at all.
    if (keepOldLabels(disks, Processer::getInstance().userSlotMap, map))
    {
        return true;
    }

    BackplaneScan scan;
    if (!scanBackplanes(scan))
    {
        return false;
    }
    // The rear scan only adds slots; it runs only when bus 33 is large.
    if (scan.largeFrontSlots != 0 && !scanRearBackplanes(scan))
    {
        return false;
    }
    for (const OnlineSlot& slot : scan.online)
    {
        tarnel_print_text(
            stderr,
            "hdd present map, online bus: %d, index %d, user_slot "
            "%d\n",
            slot.bus, slot.index, slot.userSlot);
    }
    if (!matchDisksByLed(disks, scan, led, map))
    {
        return false;
    }

    for (const auto& [key, label] : map)
    {
        tarnel_print_text(
            stderr,
            "map over, usr slot map cid %d, eid %d, sid %d, userslot "
            "%s\n",
            key.cid, key.eid, key.sid, label.c_str());
    }
    // A disk whose LED was never seen gets no entry, so the counts differ and the whole map is
    // refused.
    if (map.size() != disks.size())
    {
        tarnel_print_text(stderr, "map size %d, disk count %d\n",
                          static_cast<int>(map.size()),
                          static_cast<int>(disks.size()));
        tarnel_print_text(stderr, "warning! some disks don't mapped.\n");
        return false;
    }
    return true;
}

// Written in place, the same file under a reader that watches it, and
// under lockf() (waiting) so that a reader that locks it (the platform's
// disk sensors) sees the whole list; never through a link, never onto a
// FIFO or a device. A failure is logged.
void writePresentFile(const UserSlotMap& map)
{
    const Processer& processer = Processer::getInstance();
    // eidThreshold is compared as signed, so a value that reads as negative turns the enclosure
    // form off.
    const bool byEnclosure =
        processer.userSlotMode == 1 &&
        static_cast<std::int32_t>(processer.eidThreshold) >= 1;
    std::string text;
    for (const auto& [key, label] : map)
    {
        int eid = 0;
        int sid = 0;
        // A label that does not parse as two numbers falls back to the plain form.
        if (byEnclosure && std::sscanf(label.c_str(), "%d:%d", &eid, &sid) == 2)
        {
            // An eid above the threshold takes the second prefix; for example, with threshold 1,
            // label "2:5" gives presentPrefix2 + "DISK5" and label "1:3" gives presentPrefix1 +
            // "DISK3".
            const std::string& prefix =
                eid > static_cast<std::int32_t>(processer.eidThreshold)
                    ? processer.presentPrefix2
                    : processer.presentPrefix1;
            text += prefix + "DISK" + std::to_string(sid) + "\n";
        }
        else
        {
            // Modes 0 and 2, and any unparsable mode-1 label, write the label as it is; for
            // example, label 7 gives "DISK7".
            text += "DISK" + label + "\n";
        }
    }
    const auto outcome = tarnel::writeInPlace(rootPath(diskPresentPath), text,
                                              tarnel::InPlace::flagFile,
                                              tarnel::InPlaceLock::wait);
    if (!outcome)
    {
        RAID_LOG("write %s failed: %s\n", diskPresentPath,
                 std::strerror(outcome.error));
    }
}

} // namespace

int createUserSlotMap(RaidCardData& raid, HbaCardData& hba,
                      std::uint8_t cardClass)
{
    // Only the RAID and HBA classes have a disk section; any other class returns -1 before
    // anything is changed.
    DiskSection* section = nullptr;
    if (cardClass == cardClassRaid)
    {
        section = &raid.raid_hdd_data;
    }
    else if (cardClass == cardClassHba)
    {
        section = &hba.hba_hdd_data;
    }
    else
    {
        RAID_PRINT("createUserSlotMap cardType------------------%d\n\n",
                   cardClass);
        return -1;
    }
    Processer& processer = Processer::getInstance();
    UserSlotMap map;
    switch (processer.userSlotMode)
    {
        // Mode 0 labels each disk with its slot id, and mode 1 with "eid:sid", for example "2:5".
        case 0:
            for (const DiskRecord* disk : presentDisks(*section))
            {
                map[keyOf(*disk)] = std::to_string(disk->sid);
            }
            break;
        case 1:
            for (const DiskRecord* disk : presentDisks(*section))
            {
                map[keyOf(*disk)] =
                    std::to_string(disk->eid) + ":" + std::to_string(disk->sid);
            }
            break;
        case 2:
            // On failure, Processer's map, the section states and the file are all left as they
            // were.
            if (!getSlotMapByLocate(*section, map))
            {
                return -1;
            }
            break;
        // An unknown mode leaves the map empty, so the stored map and the file are both emptied.
        default:
            break;
    }
    // Rewrite what was read with the new labels; a section whose read
    // failed keeps its state so its old rows stay.
    auto rewrite = [](auto& state) {
        if (state == stateUnchanged)
        {
            state = stateChanged;
        }
    };
    rewrite(section->state);
    if (cardClass == cardClassRaid)
    {
        // The array section is marked as well, for RAID cards only, since its disks carry
        // user-slot labels too.
        rewrite(raid.array_data.state);
    }
    // The map is stored before the file is written, so a failed file write still leaves the new
    // labels in use.
    processer.userSlotMap = std::move(map);
    writePresentFile(processer.userSlotMap);
    return 0;
}

} // namespace tarnel::arrayd
