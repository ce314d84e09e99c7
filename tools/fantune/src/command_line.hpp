// fantune's command line (CLI11): the options, the subcommands and what a
// parsed command line asks for.
#pragma once

#include "run_flags.hpp"

#include <CLI/CLI.hpp>
#include <optional>

namespace fantune
{

class CommandLine
{
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Parses argv; on a refused command line (a pid value that is not a
    // finite number included) or a help request, CLI11 prints what it
    // prints and the exit code is returned.
    std::optional<int> parse(int argc, char** argv);

    const RunFlags& flags() const
    {
        return flags_;
    }
    RunFlags& flags()
    {
        return flags_;
    }

    // Which subcommands the command line named.
    struct Named
    {
        bool pid, cleanpid, showpid, alloff, allon, cleanall, showall, setfan,
            getfan, logon, logoff, version;
    };
    Named named() const;

private:
    CLI::App app_{"tarnel Fan Control"};
    RunFlags flags_;
    CLI::App* pid_;
    CLI::Option* value_;
    CLI::App* cleanpid_;
    CLI::App* showpid_;
    CLI::App* alloff_;
    CLI::App* allon_;
    CLI::App* cleanall_;
    CLI::App* showall_;
    CLI::App* setfan_;
    CLI::App* getfan_;
    CLI::App* logon_;
    CLI::App* logoff_;
    CLI::App* version_;
};

} // namespace fantune
