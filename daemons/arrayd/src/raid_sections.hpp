// The card sections of the collection cycle, one record each: how the
// section is read, how its change is measured, which writer stores it in
// the database and how it is kept in the stored copy. The read phase
// (raid_read.cpp) and the write and copy phases (raid_cycle.cpp) walk these
// records; a new section is one more record.
#pragma once

#include "raid_card_data.hpp"
#include "raid_card_switch.hpp"
#include "raid_log.hpp"
#include "raid_processer.hpp"

#include <span>

namespace tarnel::arrayd
{

// What a failed read does to the fresh record.
enum class OnReadFailure
{
    // The section alone is skipped.
    skipSection,
    // Every section read in every cycle is skipped.
    skipCycleSections,
    // The same, and both stored copies are zeroed.
    skipCycleSectionsAndForget,
};

// A section within its card record.
template <typename Data>
struct SectionPlace
{
    // Sets the state of a section read with success from its CRC against
    // the stored copy's (printing "^^^^^^^^^^<name>! equal" or "not
    // equal"), and keeps the CRC in the fresh section.
    void (*compare)(Data& fresh, const Data& stored, const char* name);
    unsigned (*state)(const Data& data);
    void (*setState)(Data& data, SectionState state);
    // Copies the section whole (state, count, records, CRC).
    void (*copy)(Data& to, const Data& from);
};

template <typename Data, typename Operations>
struct CardSection
{
    SectionPlace<Data> place;

    // The read: the data operation, its name in the line announcing it
    // ("get <announce> ---", print_on; nullptr for none), and for a
    // section not read in every cycle, whether it is due.
    int (Operations::*read)(Data* data);
    const char* announce;
    bool (*due)(const Processer& processer);
    bool pauseAfter;

    // A failed read: its reported-once line "<readName> failed <result>"
    // and the line of its recovery "<readName> <recovery>" (nullptr: no
    // lines); the first read of a card also counts its failures on
    // standard error ("get <firstReadOf> info failed count <n>.").
    const char* readName;
    const char* recovery;
    const char* firstReadOf;
    OnReadFailure onFailure;

    // The name in the comparison lines.
    const char* compared;
    // The writer that stores the changed section in its tables.
    void (*write)(Data& data);
    // The name in the copy line ("stroe  <stored> data", print_on).
    const char* stored;

    // Whether a read failure is reported: the worker's own state, the one
    // thing of a record that changes.
    mutable ReportedOnce readReported{};
};

using RaidSection = CardSection<RaidCardData, RaidOptSample>;
using HbaSection = CardSection<HbaCardData, HbaOptSample>;

// The sections of a RAID card in reading (and copying) order: static,
// dynamic, disks, arrays, BBU, SMART.
std::span<const RaidSection* const> raidReadOrder();
// The same in writing order: the arrays before the disks.
std::span<const RaidSection* const> raidWriteOrder();
// The sections of an HBA card: the card, its disks.
std::span<const HbaSection* const> hbaSections();

} // namespace tarnel::arrayd
