// Temporary files and directories for replacing a file or a directory
// whole (write, sync, rename over the target). Files are replaced through
// tarnel/file_replacement.hpp, which builds on these.
//
// A temporary is named "<target>.tmp.<pid>.<n>", created exclusively and
// never through a symbolic link, and held under an exclusive flock() while
// its descriptor is open. A writer killed mid-write leaves its file behind
// with the lock gone; the next temporary made for the same target removes
// such files, and never one that a live writer holds. Rename the file over
// its target before closing it: once closed, it counts as left behind.
#pragma once

#include "tarnel/unique_fd.hpp"

#include <string>
#include <string_view>

namespace tarnel
{

// Removes the temporary files of `target` left by writers that are gone.
void removeStaleTemporaries(const std::string& target);

// Removes stale temporaries of `target`, then creates a new file beside it
// with mode 0600 (whatever the umask) and locks it. Returns its descriptor
// and sets `tmpPath`; an invalid descriptor with errno set on failure.
UniqueFd createTempBeside(const std::string& target, std::string& tmpPath);

// The same for a directory in which the replacement of `target` (a
// directory) is built: "<target>.tmp.<pid>.<n>" with mode 0755 less the
// umask. The descriptor holds the lock.
UniqueFd createTempDirBeside(const std::string& target, std::string& tmpPath);

// Locks the file or directory at `path` as a writer's while the returned
// descriptor is open: to move it to a temporary name without a sweep
// taking it. Invalid with errno set when it cannot be opened.
UniqueFd holdAsWriter(const std::string& path);

// Writes all of `content` to `fd`; false with errno set on failure.
bool writeAll(int fd, std::string_view content);

} // namespace tarnel
