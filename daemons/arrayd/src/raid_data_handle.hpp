// The RAID tables of the central database service ("memery" database),
// written statement by statement through its execSql method.
#pragma once

#include "raid_card_data.hpp"
#include "raid_rows.hpp"
#include "raid_tables.hpp"

#include <cstdint>
#include <string>

namespace tarnel::arrayd
{

// Results of execSql besides 0 and the database's own (positive) codes.
inline constexpr int execSqlErrorReply = -6;
inline constexpr int execSqlBusFailure = -1;

// Runs one statement on "memery". Any failed call (an error reply or a bus
// failure) also zeroes the stored copies, so every section is written
// again once the service answers.
int execSql(const std::string& statement);
// Number of execSql calls made by this process (for the benchmark).
std::uint64_t execSqlCalls();

int updateCardBasic(int count);
int updateRaidCardInfo(const RaidShowSection& section);
int updateRaidDiskInfo(const DiskSection& section);
int clearTable(const char* table);
void raidClearAllData();

// The write phase: each writer handles one section in state 1 and sets it
// to 3 when every statement succeeded.
void raidHandleRaidShowInfo(RaidCardData& data);
void raidHandleRaidDynamicInfo(RaidCardData& data);
void raidHandleDiskArrayInfo(RaidCardData& data);
void raidHandleRaidDiskInfo(RaidCardData& data);
void raidHandleBbuInfo(RaidCardData& data);
void raidHandleRaidSmartInfo(RaidCardData& data);
void hbaHandleCardBasicInfo(HbaCardData& data);
void hbaHandleRaidDiskInfo(HbaCardData& data);

} // namespace tarnel::arrayd
