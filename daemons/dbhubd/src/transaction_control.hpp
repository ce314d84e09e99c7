// Statements that open, end or rewrite transactions themselves and so
// cannot run inside the savepoint of a "permanent" write, and those that
// end one.
#pragma once

#include <string_view>

namespace dbhub
{

// True when the first statement of `sql` (after blanks and comments) is a
// VACUUM, BEGIN, COMMIT (or its other name END), ROLLBACK, SAVEPOINT or
// RELEASE, in any letter case.
bool controlsTransactions(std::string_view sql);

// True when the first statement of `sql` is a COMMIT, END, ROLLBACK (also
// ROLLBACK TO) or RELEASE, in any letter case: one that may end a
// transaction.
bool endsTransaction(std::string_view sql);

} // namespace dbhub
