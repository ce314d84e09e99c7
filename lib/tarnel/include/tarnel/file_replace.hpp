// Replacing a file's content without ever leaving a partial file behind.
#pragma once

#include "tarnel/export.h"

#include <string_view>

namespace tarnel
{

// Replaces the file at `path` with `content` the one way of lib/common's
// tarnel/file_replacement.hpp: a temporary file beside it (0600 while it
// fills), the old file's owner and mode (0644 for a new one), fsync,
// rename over `path` (over the final target when `path` is a symbolic
// link), then a sync of the folder. What is no regular file (a directory,
// a FIFO, a device, also at the end of a link) is refused and left alone.
// On failure `path` is untouched, no temporary stays, the reason is logged
// and false is returned. Temporaries of the file left by a writer killed
// mid-write are removed first.
TARNEL_API bool replaceFile(const char* path, std::string_view content);

} // namespace tarnel
