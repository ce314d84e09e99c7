// Lock files shared by the lock-file users of the library (file_sem_take
// and the lock path of json_config_load).
#pragma once

namespace tarnel::detail
{

// Opens the lock file `path` with `flags` (O_RDWR | O_CREAT, maybe
// O_NONBLOCK), creating its folder (0755) and the file (0660 less the
// umask) when missing, so that only the file's owner and group can open
// it. The folder is reached by the checked walk of folder_walk.hpp (a link
// at its own name refused, a folder or link on the way that another user
// put in a world-writable folder refused before anything is made through
// it), the file relative to it without following a link at its name; the
// file must be a regular file of one name. An existing file keeps its
// owner and mode, whoever made it, but in a world-writable folder one that
// belongs to neither root nor the caller's user is refused. A refusal or
// failure is logged ("Unable to open lock file %s
// with flag 0x%x. %s", `flags` as given) and gives -1; otherwise the
// descriptor (close-on-exec), the caller's.
int openLockFile(const char* path, int flags);

// Waits for (F_WRLCK) or drops (F_UNLCK) a write lock on the whole file.
// 0, or -1 with errno set.
int lockWholeFile(int fd, short type);

} // namespace tarnel::detail
