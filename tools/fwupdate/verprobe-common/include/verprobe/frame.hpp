// The frame the three version readers share: the command line's first
// four positions, the choice of channel and the recording of the version.
//
//   <tool> <firmware> <state> <index> <channel> <channel arguments...>
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

namespace verprobe
{

// The tool's command line, read-only.
class Command
{
public:
    Command(int argc, char** argv) : argv_(argv, static_cast<std::size_t>(argc))
    {}
    // The number of arguments (the program name not counted).
    std::size_t count() const
    {
        return argv_.empty() ? 0 : argv_.size() - 1;
    }
    // The argument at `position` (1 is the first); only below count() + 1.
    const char* at(std::size_t position) const
    {
        return argv_[position];
    }
    const char* firmware() const
    {
        return at(1);
    }
    const char* state() const
    {
        return at(2);
    }
    const char* channel() const
    {
        return at(4);
    }

private:
    std::span<char*> argv_;
};

// Reads the version of a channel: the text to record (a version or "---"),
// or nullopt when nothing is recorded and the tool ends with -1. It has
// printed why.
using ChannelReader = std::function<std::optional<std::string>(const Command&)>;

struct Channel
{
    const char* type;
    ChannelReader read;
};

// The whole run of a version reader: checks the first four arguments,
// reads through the channel named at position 4 and records the version as
// record <index> of <state> of <firmware>, with the count index + 1.
// Returns the tool's exit status: 0 when something was recorded, else -1.
int run_version_reader(int argc, char** argv,
                       std::span<const Channel> channels);

} // namespace verprobe
