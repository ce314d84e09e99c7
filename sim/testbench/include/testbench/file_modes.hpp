// The table every writer of a file that the system writes as
// fopen() would is tested with: the mode the file ends with,
// made new or replaced, under the process's umask (a daemon started inside
// the write inherits it).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testbench
{

// Under `umask`, with a file of mode `existing` at the path (none: the
// write makes the file), the file ends with mode `expected`.
struct FileModeCase
{
    mode_t umask;
    std::optional<mode_t> existing;
    mode_t expected;
};

// The rows: a new file gets 0666 less the umask (077, 022 and 002 give
// 0600, 0644 and 0664); an old one keeps its mode (0640, 0600 and 0644,
// each under a umask that would give another).
std::vector<FileModeCase> fopenModeCases();

// For each row: puts at each path of `oldFiles` the old file with its
// content there and the row's mode (nothing, for a new file), runs `write`
// under the row's umask, and expects each file to be a regular file with
// the row's mode that no longer holds its old content.
void expectFopenModes(const std::map<std::string, std::string>& oldFiles,
                      const std::function<void()>& write);

} // namespace testbench
