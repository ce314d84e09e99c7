// The RAID tables of the "memery" database: their CREATE statements.
#pragma once

namespace tarnel::arrayd
{

// The CREATE statements of the card class, in start-up order; the first
// failing result, or 0. Each failure is logged.
int raidCreatTable();
int hbaCreatTable();

// tbl_raid_hdd_info_tmp, where the disk table is rebuilt.
int createHddBuildTable();

// Every RAID table but SMART again, after a failed write (the database
// service may have restarted); the results OR'ed.
int recreateRaidTables();

} // namespace tarnel::arrayd
