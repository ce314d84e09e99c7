// What a caller's SQL may not do on the service's connections: reach other
// files (ATTACH, DETACH, and VACUUM INTO, which attaches its target) or load
// extensions. The service's own work (the mirror's and the backup files'
// copies through the backup interface, its savepoints) passes.
#pragma once

#include <sqlite3pp/sqlite3pp.hpp>

namespace dbhub
{

// Installs the authorizer on `db` and keeps extension loading off. A
// statement it refuses fails with SQLITE_AUTH: at prepare for ATTACH and
// DETACH, at its step for VACUUM INTO (which attaches its target). A plain
// VACUUM still runs.
void guardConnection(mx::sqlite3pp::database& db);

} // namespace dbhub
