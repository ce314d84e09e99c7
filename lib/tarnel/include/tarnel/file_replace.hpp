// Replacing a file's content without ever leaving a partial file behind.
#pragma once

#include "tarnel/export.h"

#include <string_view>

namespace tarnel
{

// Writes `content` to a new file in the directory of `path`, syncs it and
// renames it over `path` (over the final target when `path` is a symbolic
// link). The file keeps the mode of the one it replaces. On failure the
// temporary file is removed, `path` is untouched, the reason is logged and
// false is returned. Temporary files of the target left by a writer killed
// mid-write are removed first (tarnel/temp_file.hpp).
TARNEL_API bool replaceFile(const char* path, std::string_view content);

} // namespace tarnel
