// The export of the event log table into sel_info.csv.
#pragma once

#include <string>

namespace seldump
{

inline constexpr const char* kSelDatabase =
    "/var/lib/phosphor-logging/errors.db";
inline constexpr const char* kDefaultDirectory = "/tmp/bmclog/";
inline constexpr const char* kFileName = "sel_info.csv";

// The output directory a command line asks for: its one argument, else the
// default directory (rooted).
std::string outputDirectory(int argc, char** argv);

// `directory` joined with the file name (a separator added when missing).
std::string outputFile(const std::string& directory);

// Writes every tblsel row of `database`, newest first, into `file`, read in
// one read-only transaction. Returns "" on success (also when the database
// does not exist: then nothing is written), else the text of the error
// that ended the export. The file is replaced whole once the export ends
// (a symbolic link at its name is replaced, not followed): an error before
// the header leaves an existing file untouched, an error in the rows puts
// the header and the rows before it in place.
std::string exportSel(const std::string& database, const std::string& file);

} // namespace seldump
