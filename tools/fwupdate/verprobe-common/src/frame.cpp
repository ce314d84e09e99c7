/*
 * Runs the part every version reader shares: it checks that four arguments exist, parses the index
 * at position 3 as a decimal of at most 65534, finds the channel whose type equals position 4 and
 * hands the whole command to that channel's reader. A reader's nullopt ends the run with -1. Any
 * text it returns, "---" included, goes to record(), whose outcome becomes the exit status.
 */
#include "verprobe/frame.hpp"

#include "verprobe/numbers.hpp"

#include <cstdio>
#include <cstring>
#include <exception>
#include <fwstate/fw_manager.hpp>
#include <tarnel/log_text.h>

namespace verprobe
{

namespace
{

// Positions 1 to 4: firmware, state, index and channel type.
constexpr std::size_t kFrameArguments = 4;
// The index is stored with the count index + 1; 65535 stands for "every
// record" in the version store's delete.
constexpr unsigned long kMaxIndex = 65534;

// Any std::exception from building the FwManager or from either save is printed and turns into -1,
// so the tool ends with a status instead of throwing.
int record(const Command& command, int index, const std::string& version)
{
    try
    {
        phosphor::software::updater::FwManager fw(
            std::string(command.firmware()));
        // The count is always index + 1 and is saved before the version. For example, index 2
        // stores a count of 3, then the version as record 2.
        fw.saveVersionCount(command.state(), index + 1);
        fw.saveVersion(command.state(), index, version);
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stdout, "Record version failed: %s\n", e.what());
        return -1;
    }
    return 0;
}

} // namespace

int run_version_reader(int argc, char** argv, std::span<const Channel> channels)
{
    const Command command(argc, argv);
    if (command.count() < kFrameArguments)
    {
        std::printf("parameter less than 4\n");
        return -1;
    }
    const auto index = parse_decimal(command.at(3), kMaxIndex);
    if (!index)
    {
        tarnel_print_text(stdout, "invalid index %s\n", command.at(3));
        return -1;
    }
    for (const Channel& channel : channels)
    {
        // The comparison is exact and case-sensitive, so "I2C" is refused. The first channel whose
        // type matches is the only one tried.
        if (std::strcmp(channel.type, command.channel()) != 0)
        {
            continue;
        }
        const auto version = channel.read(command);
        if (!version)
        {
            return -1;
        }
        // The cast keeps the value, since the index was capped at 65534 above.
        return record(command, static_cast<int>(*index), *version);
    }
    tarnel_print_text(stdout, "not support channel type %s\n",
                      command.channel());
    return -1;
}

} // namespace verprobe
