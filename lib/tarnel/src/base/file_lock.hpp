// Whole-file fcntl locks shared by the lock-file users of the library.
#pragma once

namespace tarnel::detail
{

// Waits for (F_WRLCK) or drops (F_UNLCK) a write lock on the whole file.
// 0, or -1 with errno set.
int lockWholeFile(int fd, short type);

} // namespace tarnel::detail
