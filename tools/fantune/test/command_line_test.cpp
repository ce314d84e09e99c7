// fantune's command line: the trace and log lines of every run, the
// order in which named subcommands are carried out, and CLI11's refusals.
#include "fantune_run.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fantunetest
{
namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

class FantuneCommandLine : public ::testing::Test
{
protected:
    testbench::TempRoot root;
    FantuneRun fantune{root};
};

TEST_F(FantuneCommandLine, VerboseVersionAndTheLoggedCommandLine)
{
    auto run = fantune.run({"-k", "version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Version is 0.0.1\n");
    EXPECT_EQ(run.err,
              "----debug fan test Logging enabled------ \nVersion is 0.0.1\n");
    EXPECT_EQ(fantune.syslog.lines(),
              std::vector<std::string>{
                  "150 DEBUG FAN: " +
                  testbench::built("tools/fantune/fantune") + " -k version"});
}

TEST_F(FantuneCommandLine, VersionComesFirstAndEndsTheRun)
{
    // No bus here: logon would report a failure if it ran.
    auto run = fantune.run({"logon", "version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Version is 0.0.1\n");
    EXPECT_EQ(run.err, "");

    // cleanall before allon: the overlay is removed and nothing written.
    testbench::writeFile(root.at(overlayFile), "null");
    auto clean = fantune.run({"allon", "cleanall"});
    EXPECT_EQ(clean.out + clean.err, "");
    EXPECT_FALSE(fantune.overlay().has_value());
}

TEST_F(FantuneCommandLine, RefusedCommandLinesEndWithCliElevensStatus)
{
    struct Refused
    {
        std::vector<std::string> args;
        const char* errPart; // "": any message
    };
    const std::vector<Refused> refused = {
        {{"logon", "-z", "2"}, ""}, // options only before logon
        {{"version", "-k"}, ""},
        {{"pid", "fan1", "p"}, ""}, // value missing
        {{"pid", "fan1", "p", "x"}, ""},
        {{"-z", "two", "allon"}, ""},
        {{"frobnicate"}, ""},
        {{"cleanpid"}, ""},
        // The overlay would get null in place of these.
        {{"pid", "fan1", "p", "nan"}, "value: nan is not a finite number"},
        {{"pid", "fan1", "s", "inf"}, "value: inf is not a finite number"},
        {{"pid", "fan1", "i", "--", "-inf"},
         "value: -inf is not a finite number"},
        {{"-m", "pid", "fan1", "d", "1e400"},
         "value: 1e400 is not a finite number"},
    };
    for (const auto& c : refused)
    {
        const auto& args = c.args;
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        auto run = fantune.run(args);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.err, "");
        EXPECT_THAT(run.err, HasSubstr(c.errPart));
    }
    EXPECT_FALSE(fantune.overlay().has_value());
    EXPECT_EQ(fantune.syslog.text(), ""); // nothing runs

    auto help = fantune.run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("tarnel Fan Control"));
    EXPECT_THAT(help.out, HasSubstr("Keep the current state and modify the "
                                    "parameters"));
}

} // namespace
} // namespace fantunetest
