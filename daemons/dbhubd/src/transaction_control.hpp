// Statements that cannot run inside the savepoint of a "permanent" write
// as they run outside one (they open, end or rewrite transactions
// themselves, or are settings a transaction ignores), and those that end a
// transaction.
#pragma once

#include <string_view>

namespace dbhub
{

// True when the first statement of `sql` (after blanks, comments and
// empty statements: ";") is a VACUUM, BEGIN, COMMIT (or its other name
// END), ROLLBACK, SAVEPOINT, RELEASE or PRAGMA, in any letter case. (A
// PRAGMA foreign_keys inside a transaction changes nothing.)
bool runsWithoutSavepoint(std::string_view sql);

// True when the first statement of `sql` (as above) is a COMMIT, END,
// ROLLBACK (also ROLLBACK TO) or RELEASE, in any letter case: one that may
// end a transaction.
bool endsTransaction(std::string_view sql);

} // namespace dbhub
