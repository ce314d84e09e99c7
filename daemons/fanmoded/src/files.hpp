// The small text files of the fan mode manager (PWM files, flag files).
#pragma once

#include "tarnel/held_open_file.hpp"

#include <string>

namespace fanmoded
{

// The first whitespace-delimited word of the file, whatever its size;
// empty when the file cannot be opened or holds no word, and when a
// directory, FIFO or device stands at the path (lib/common's
// readRegularFile: never waited on, never read without end; logged with
// the reason).
std::string readFileWord(const std::string& path);

// Truncates the file and writes `text` as it is, no line end: for device
// attributes (the PWM files), which are written in place (lib/common's
// writeInPlace). A missing file is not created; a FIFO, device or
// directory at the path is neither waited on nor written. Failures are not
// reported.
void writeFileText(const std::string& path, const std::string& text);

// Replaces the file with `text` as it is, no line end, the one way of
// lib/common (tarnel/file_replacement.hpp): for the files the daemon keeps
// (the mode-history, permanent flag and fan flag files), which a kill then
// never leaves empty or half written. A failure is logged.
void replaceFileText(const std::string& path, const std::string& text);

// strtol (base 10) of the file's first word; 0 when there is none.
int readFileNumber(const std::string& path);

// A small file held open for reads again and again (the PWM files), read
// whatever its size as readFileWord reads.
tarnel::HeldOpenFile heldOpenSmallFile(const std::string& path);
// readFileNumber of a file held open: the same answer and log lines as of its
// path, with fewer system calls.
int readFileNumber(tarnel::HeldOpenFile& file);

} // namespace fanmoded
