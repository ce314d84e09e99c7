// One INSERT or REPLACE statement per record of the card, built whole: the
// numbers in decimal, every text read no further than its field and quoted.
#pragma once

#include "raid_card_data.hpp"

#include <string>
#include <string_view>

namespace tarnel::arrayd
{

// Quotes a text for an SQL statement: single quotes doubled, and every
// byte that is not part of valid UTF-8 replaced by '?' (D-Bus refuses it).
std::string sqlText(std::string_view text);

// The one row of tbl_general_info.
std::string generalInfoRow(int count, const std::string& cardType);
// The row of card `index` in tbl_raid (health columns kept from the old
// row).
std::string raidCardRow(int index, const CardStaticRecord& card);
// tbl_raid_hdd_info_tmp, with the disk's user-slot label.
std::string diskRow(const DiskRecord& disk);
// tbl_array_info, and one tbl_array_hdd_info row per member.
std::string driveRow(int cid, const LogicalDriveRecord& drive);
std::string memberRow(int cid, const LogicalDriveRecord& drive,
                      const ArrayMember& member);
std::string bbuRow(int index, const BbuRecord& bbu);
std::string smartRow(const SmartRecord& smart);
std::string hbaCardRow(int index, const HbaCardRecord& card);

} // namespace tarnel::arrayd
