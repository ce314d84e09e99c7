// Temporary files for replacing a file whole (write, sync, rename over the
// target), shared by the writers of libtarnel and libfwstate.
//
// A temporary file is named "<target>.tmp.<pid>.<n>" and is held under an
// exclusive flock() while it is open. A writer killed mid-write leaves its
// file behind with the lock gone; the next createTempBeside() for the same
// target removes such files, and never one that a live writer holds.
// Rename the file over its target before closing it: once closed, it counts
// as left behind.
#pragma once

#include "tarnel/export.h"

#include <string>
#include <string_view>

namespace tarnel
{

// Removes the temporary files of `target` left by writers that are gone.
TARNEL_API void removeStaleTemporaries(const std::string& target);

// Removes stale temporaries of `target`, then creates and locks a new one
// beside it (mode 0666 less the umask). Returns its descriptor and sets
// `tmpPath`, or -1 with errno set.
TARNEL_API int createTempBeside(const std::string& target,
                                std::string& tmpPath);

// Writes all of `content` to `fd`; false with errno set on failure.
TARNEL_API bool writeAll(int fd, std::string_view content);

} // namespace tarnel
