// Library initialisation: the holder of the detected card's vendor
// library, made once and initialised again after a power cycle.
#include "raid_library_init.hpp"

#include "raid_data_handle.hpp"
#include "raid_libs.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "tarnel/log_text.h"

#include <cstdio>
#include <memory>

namespace tarnel::arrayd
{

namespace
{

// LSI RAID and LSI HBA share the storelib holder, which stores the code so getCardType reports it;
// an unknown code gives no holder.
std::shared_ptr<raid_libbase_t> makeHolder(std::uint8_t cardCode)
{
    switch (cardCode)
    {
        case cardCodeRaidLsi:
        case cardCodeHbaLsi:
        {
            auto holder = std::make_shared<storelib>();
            holder->setCardType(cardCode);
            return holder;
        }
        case cardCodeRaidSssnic:
            return std::make_shared<sssnic>();
        case cardCodeRaidVrc:
            return std::make_shared<vrc>();
        default:
            return nullptr;
    }
}

} // namespace

bool initLibrary(CycleContext& context, bool hba)
{
    Processer& processer = context.processer;
    CycleCounters& counters = context.counters;
    // Once initialised, the call returns at once unless failureCount % 10 is 9 (9, 19, 29...).
    // Those counts force a new init and reset the delay to 10.
    if (processer.initialised == 1 && counters.failureCount % 10 != 9)
    {
        return true;
    }
    processer.raid_detect_delay += 1;
    if (counters.failureCount % 10 == 9)
    {
        processer.raid_detect_delay = 10;
    }
    if (hba)
    {
        RAID_PRINT("bios power on, hba detect delay %d, wait cycle %d, not "
                   "post over cnt %d\n\n",
                   processer.raid_detect_delay, processer.waitCycle,
                   processer.notPostOverCount);
    }
    else
    {
        RAID_LOG("bios power on, raid detect delay %d, wait cycle %d, not "
                 "post over cnt %d\n\n",
                 processer.raid_detect_delay, processer.waitCycle,
                 processer.notPostOverCount);
    }
    // The delay grows by one on each call that gets here. At 0 or below, or above 49, the cycle
    // ends; a call with failureCount % 10 == 9 brings it back to 10.
    if (processer.raid_detect_delay <= 0 || processer.raid_detect_delay > 49)
    {
        RAID_PRINT(hba ? "HBA_CARD detect delay %d.\n"
                       : "RAID_CARD detect delay %d.\n",
                   processer.raid_detect_delay);
        return false;
    }
    std::shared_ptr<raid_libbase_t> holder = processer.libHolder;
    bool made = false;
    // A holder is made only for a card code matching the mode: HBA mode wants cardCodeHbaLsi, RAID
    // mode any other code.
    if (!holder)
    {
        bool accepted = hba ? processer.cardCode == cardCodeHbaLsi
                            : processer.cardCode != cardCodeHbaLsi;
        holder = accepted ? makeHolder(processer.cardCode) : nullptr;
        made = true;
    }
    if (!holder || holder->init == nullptr ||
        holder->init(processer.printFlag) != 0)
    {
        if (hba)
        {
            RAID_LOG("Processer::init hba raid failed.\n");
        }
        else
        {
            RAID_LOG("Processer::init failed.\n");
        }
        return false;
    }
    // A new holder is kept only after its init succeeded; a failed one is released along with its
    // library.
    if (made)
    {
        processer.libHolder = holder;
    }
    tarnel_print_text(stderr,
                      hba ? "init HBA success\n" : "init raid finish\n");
    counters.startCount = 0;
    counters.slotMapPending = 1;
    RAID_PRINT(hba ? "Processer::init hba card success.\n"
                   : "Processer::init raid card success.\n");
    // The tables and stored copies are cleared on the first success only, not on a forced re-init.
    if (processer.initialised == 0)
    {
        raidClearAllData();
        processer.clearStoredCopies();
    }
    processer.initialised = 1;
    return true;
}

} // namespace tarnel::arrayd
