#include "tarnel/db_file_open.hpp"

#include "tarnel/read_file.hpp"
#include "tarnel/unique_fd.hpp"

#include <string_view>

namespace tarnel::db
{

namespace
{

// True when SQLite opens no file of this name: the path is not looked at.
bool namesNoFile(std::string_view path, int flags)
{
    return path.empty() || path == ":memory:" || path.starts_with("file:") ||
           (flags & SQLITE_OPEN_MEMORY) != 0;
}

// True when something other than a regular file stands at `path`.
bool standsInPlaceOfAFile(const char* path)
{
    UniqueFd fd;
    return openRegularFile(path, fd).status == FileText::Status::notRegularFile;
}

} // namespace

int openDatabaseFile(const char* path, sqlite3** db, int flags, const char* vfs)
{
    if (path != nullptr && !namesNoFile(path, flags) &&
        standsInPlaceOfAFile(path))
    {
        *db = nullptr;
        return SQLITE_CANTOPEN;
    }
    return sqlite3_open_v2(path, db, flags, vfs);
}

} // namespace tarnel::db
