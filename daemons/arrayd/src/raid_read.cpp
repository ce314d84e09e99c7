// The read phase of a cycle: each section's data operation under the
// library lock, its section compared with the stored copy (the sections'
// records in raid_sections.cpp).
#include "raid_read.hpp"

#include "raid_log.hpp"
#include "raid_processer.hpp"
#include "raid_sections.hpp"
#include "tarnel/log_text.h"
#include "tarnel/root_path.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <sys/file.h>
#include <thread>

namespace tarnel::arrayd
{

namespace
{

inline constexpr const char* libraryLockPath = "/var/storelib_lock";

// One data-operation call under the exclusive lock shared with every
// process that uses the vendor library; -1 when the lock is unavailable.
int lockedRead(const std::function<int()>& call)
{
    // The file is opened for each call, not kept open. Mode "r+b" never creates it, so if the file
    // made by ensureLockFile at start-up is missing, the operation is not run and the read counts
    // as failed with -1.
    FILE* file = std::fopen(rootPath(libraryLockPath).c_str(), "r+b");
    if (file == nullptr)
    {
        return -1;
    }
    int result = -1;
    // LOCK_EX waits until every other holder releases the file. If flock itself fails, the
    // operation is skipped and -1 is returned.
    if (flock(fileno(file), LOCK_EX) == 0)
    {
        try
        {
            result = call();
        }
        catch (...)
        {
            // A throwing operation still unlocks and closes the file before the exception moves
            // on, so other library users are never left blocked.
            flock(fileno(file), LOCK_UN);
            std::fclose(file);
            throw;
        }
        flock(fileno(file), LOCK_UN);
    }
    std::fclose(file);
    return result;
}

void pause100ms()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void countFirstReadFailure(CycleCounters& counters, const char* what)
{
    ++counters.failureCount;
    // Only odd counts are printed, so a run of failures logs counts 1, 3, 5 and stays quiet on 2
    // and 4.
    if (counters.failureCount % 2 == 1)
    {
        tarnel_print_text(stderr, "get %s info failed count %d.\n", what,
                          counters.failureCount);
    }
}

void firstReadRecovered(CycleCounters& counters)
{
    // One good read resets the count, so the next failure of a later run prints again as count 1.
    counters.failureCount = 0;
}

// Reads the sections of `data` in order, each through `operations` under
// the library lock, and sets each section's state: a good read is
// compared with `stored`, a failed one skips as its record says.
template <typename Data, typename Operations>
void readSections(
    CycleContext& context, Operations& operations, Data& data,
    const Data& stored,
    std::span<const CardSection<Data, Operations>* const> sections)
{
    for (const CardSection<Data, Operations>* section : sections)
    {
        // A section that is not due keeps the zero state left by the caller's memset; only SMART
        // has a due predicate in the shown tables.
        if (section->due != nullptr && !section->due(context.processer))
        {
            continue;
        }
        if (section->announce != nullptr)
        {
            RAID_PRINT("get %s -----------------------\n\n", section->announce);
        }
        // The operation fills `data` in place through a member-function pointer, and the lock is
        // held for that single call only.
        const int r =
            lockedRead([&] { return (operations.*section->read)(&data); });
        if (r == 0)
        {
            if (section->readName != nullptr)
            {
                RAID_RECOVER(section->readReported, "%s %s\n",
                             section->readName, section->recovery);
            }
            if (section->firstReadOf != nullptr)
            {
                firstReadRecovered(context.counters);
            }
            // On success the CRC of the section is set along with state 1 or 2, measured against
            // `stored`.
            section->place.compare(data, stored, section->compared);
        }
        else
        {
            if (section->firstReadOf != nullptr)
            {
                countFirstReadFailure(context.counters, section->firstReadOf);
            }
            if (section->readName != nullptr)
            {
                RAID_FAIL_ONCE(section->readReported, "%s failed %d\n\n",
                               section->readName, r);
            }
            if (section->onFailure == OnReadFailure::skipSection)
            {
                section->place.setState(data, stateSkipped);
            }
            else
            {
                // Every section without a due predicate is marked skipped, including those already
                // read this cycle. For example, a failed array read also skips show, dynamic and
                // disk data; bbu is then read after it and sets its own state again.
                for (const CardSection<Data, Operations>* other : sections)
                {
                    if (other->due == nullptr)
                    {
                        other->place.setState(data, stateSkipped);
                    }
                }
            }
            // `stored` refers to the singleton's copy, so sections read later in this same cycle
            // are compared against the zeroed copy.
            if (section->onFailure == OnReadFailure::skipCycleSectionsAndForget)
            {
                context.processer.clearStoredCopies();
            }
        }
        // This spaces the calls into the vendor library by 100 ms.
        if (section->pauseAfter)
        {
            pause100ms();
        }
    }
}

} // namespace

void getRaidCardData(CycleContext& context, RaidOptSample& op,
                     RaidCardData& data)
{
    RAID_PRINT("raid card type is raid card.\n");
    // Zeroing first means every count starts at 0 and every section that is not read has state 0.
    std::memset(&data, 0, sizeof data);
    // The read order is raidReadOrder; the writes follow raidWriteOrder, which takes arrays before
    // disks.
    readSections(context, op, data, *context.processer.raidCopy,
                 raidReadOrder());
    RAID_PRINT("Processer::getRaidCardData-----------------------end\n\n");
}

void getHbaCardData(CycleContext& context, HbaOptSample& op, HbaCardData& data)
{
    RAID_PRINT("raid card type is hba card.\n");
    std::memset(&data, 0, sizeof data);
    readSections(context, op, data, *context.processer.hbaCopy, hbaSections());
    RAID_PRINT("Processer::getHbaCardData-----------------------end\n\n");
}

} // namespace tarnel::arrayd
