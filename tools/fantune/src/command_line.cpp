/*
 * Builds the CLI11 parser once, in the constructor: the global flags, then twelve subcommands.
 * Every subcommand's arguments write into the one RunFlags held here, so several subcommands share
 * fields such as name and parameters. parse() runs CLI11 and then checks that the pid value is a
 * finite number. named() reports which subcommands appeared. Read flags() and named() only after
 * parse() has run; until then they hold their defaults.
 */
#include "command_line.hpp"

#include <cmath>

namespace fantune
{

CommandLine::CommandLine()
{
    // verbose is handed to FanClient for its mode-read messages and makes main print the debug
    // banner.
    app_.add_flag("-k,--tarnelLog", flags_.verbose,
                  "Enable or disable tarnel test loging");
    // zoneId selects the overlay zone for pid, showpid, cleanpid, alloff and allon.
    app_.add_option("-z,--zonesId", flags_.zoneId, "zones Id")
        ->type_name("INT");
    // dispatch also sets modify itself for showpid, for cleanpid and for showall debug.
    app_.add_flag("-m,--modify", flags_.modify,
                  "Keep the current state and modify the parameters");

    pid_ = app_.add_subcommand("pid", "set pid config parameters");
    pid_->add_option("sensorName", flags_.name, "sensor Name")->required();
    pid_->add_option("parameters", flags_.parameters, "modify parameters")
        ->required();
    // The option is kept so that parse() can quote the exact text the user typed when the number
    // is refused.
    value_ = pid_->add_option("value", flags_.value, "modify parameters")
                 ->type_name("FLOAT")
                 ->required();

    cleanpid_ =
        app_.add_subcommand("cleanpid", "clean pid all config parameters");
    // The subcommands bind the same flags_.name; only the subcommand that was typed fills it.
    cleanpid_->add_option("sensorName", flags_.name, "sensor Name")->required();

    showpid_ =
        app_.add_subcommand("showpid", "show pid all  config parameters");
    showpid_->add_option("sensorName", flags_.name, "sensor Name")->required();

    alloff_ = app_.add_subcommand("alloff", "set  all  sensor disable ");
    allon_ = app_.add_subcommand("allon", "set  all  sensor enable ");
    cleanall_ = app_.add_subcommand("cleanall", "Clean debug parameters");

    showall_ =
        app_.add_subcommand("showall", "show debug/config/sensor parameters");
    // Optional: when it is left out, parameters keeps RunFlags' default, and dispatch treats only
    // "debug" specially.
    showall_->add_option("parameters", flags_.parameters,
                         "debug/config/sensor,default is sensor");

    setfan_ = app_.add_subcommand("setfan", "set fan parameters");
    setfan_
        ->add_option(
            "fanName", flags_.name,
            "Fan name(all) or mode, if it is mode, the value is manual or auto")
        ->required();
    // Optional: a fan name without it does nothing, and a mode word without it uses the default
    // mode text.
    setfan_->add_option("parameters", flags_.parameters, "modify parameters");

    getfan_ = app_.add_subcommand("getfan", "get fan info");
    // An empty name makes getfan go through every fan in the manager's list.
    getfan_->add_option("fanName", flags_.name, "fan  name ");

    logon_ = app_.add_subcommand("logon", "log print on");
    logoff_ = app_.add_subcommand("logoff", "log print off");
    version_ = app_.add_subcommand("version", "version");

    // The main options may also follow these subcommands' own arguments.
    for (CLI::App* sub : {pid_, cleanpid_, showpid_, alloff_, allon_, cleanall_,
                          showall_, setfan_, getfan_})
    {
        sub->fallthrough();
    }
}

std::optional<int> CommandLine::parse(int argc, char** argv)
{
    try
    {
        // Errors and --help both arrive as CLI::ParseError subclasses, so the one catch below
        // handles them.
        app_.parse(argc, argv);
        // The overlay holds numbers: nan, inf or 1e400 would be written as
        // null, which the next -m run cannot read back.
        if (app_.got_subcommand(pid_) && !std::isfinite(flags_.value))
        {
            // results().at(0) is the raw token, so "nan" yields "nan is not a finite number".
            // ValidationError is a ParseError, so it reaches the catch below.
            throw CLI::ValidationError("value", value_->results().at(0) +
                                                    " is not a finite number");
        }
    }
    catch (const CLI::ParseError& e)
    {
        // CLI11 prints the help or error text; the code it returns (0 for help) becomes main's
        // exit code.
        return app_.exit(e);
    }
    return std::nullopt;
}

CommandLine::Named CommandLine::named() const
{
    // The braces below fill Named by position, so their order must match the order of Named's
    // fields.
    auto got = [this](CLI::App* sub) { return app_.got_subcommand(sub); };
    return {got(pid_),    got(cleanpid_), got(showpid_), got(alloff_),
            got(allon_),  got(cleanall_), got(showall_), got(setfan_),
            got(getfan_), got(logon_),    got(logoff_),  got(version_)};
}

} // namespace fantune
