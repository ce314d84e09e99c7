// How a "permanent" statement runs on the mirror and the file, told by its
// first word.
#pragma once

#include <string_view>

namespace dbhub
{

enum class PermanentRoute
{
    // Any other statement (INSERT, UPDATE, DELETE, CREATE...): on the
    // mirror inside a savepoint, then on the file; the file's refusal
    // rolls the mirror's savepoint back.
    write,
    // BEGIN, SAVEPOINT, PRAGMA, VACUUM: they open transactions themselves
    // or do not run inside one as outside one (a PRAGMA foreign_keys
    // inside a transaction changes nothing): on the mirror as they are,
    // then on the file.
    mirrorFirst,
    // COMMIT (or END), RELEASE, ROLLBACK (also ROLLBACK TO): they may end
    // the transaction, which the file may refuse (another process reads
    // it): on the file first, then on the mirror only when the file took
    // it.
    fileFirst,
};

// The route of the first statement of `sql`: its first word after blanks,
// comments and empty statements (";"), in any letter case.
PermanentRoute permanentRoute(std::string_view sql);

} // namespace dbhub
