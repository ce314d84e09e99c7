// The small text files of the fan mode manager (PWM files, flag files).
#pragma once

#include <string>

namespace fanmoded
{

// The first whitespace-delimited word of the file; empty when the file
// cannot be opened or holds no word.
std::string readFileWord(const std::string& path);

// Creates or truncates the file and writes `text` as it is, no line end.
// Failures are not reported.
void writeFileText(const std::string& path, const std::string& text);

// strtol (base 10) of the file's first word; 0 when there is none.
int readFileNumber(const std::string& path);

} // namespace fanmoded
