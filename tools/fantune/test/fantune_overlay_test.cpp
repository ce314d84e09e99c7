// The overlay commands of fantune, run as a process on files under a
// temporary root.
#include "fantune_run.hpp"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fantunetest
{
namespace
{

using ::testing::HasSubstr;
using ::testing::Not;

// Zone 1: an incrementPid, a fan and a stepwise pid; zone 2: one stepwise;
// zone 3: a fan only.
const char* config = R"({"zones":[
    {"id":1,"pids":[{"name":"fan1","type":"incrementPid","setpoint":40},
                    {"name":"fanx","type":"fan"},
                    {"name":"cpu","type":"stepwise"}]},
    {"id":2,"pids":[{"name":"z2","type":"stepwise"}]},
    {"id":3,"pids":[{"name":"f3","type":"fan"}]}]})";

// An overlay whose first zone's pids are 100,000 lists deep.
const std::string deepOverlay =
    testbench::deeplyNestedJson(R"({"zones":[{"id":1,"mask":0,"pids":)", "}]}");

struct OverlayCase
{
    const char* what;
    std::vector<std::string> args;
    const char* before; // the overlay file, nullptr: none
    const char* after;  // JSON of the overlay file, nullptr: none
    const char* out;    // all of stdout
    std::vector<std::string> errParts;
};

class FantuneOverlayTest : public ::testing::Test
{
protected:
    testbench::TempRoot root;
    FantuneRun fantune{root};
};

TEST_F(FantuneOverlayTest, CommandsEditTheOverlay)
{
    const char* twoZones = R"({"zones":[
        {"id":1,"mask":3,"pids":[
            {"enable":true,"modify":{"setpoint":40.0},"name":"fan1"},
            {"enable":true,"name":"other"}]},
        {"id":2,"mask":5,"pids":[{"enable":false,"name":"z2"}]}]})";
    // Each row runs fantune on a fresh overlay. Without -m the file is rebuilt from the edit
    // alone; with -m the edit merges into the existing file. The edited zone's mask becomes 0,
    // while other zones keep theirs. -m, -z and -k may come before or after the positionals, and
    // -z picks the zone, 1 when absent. An overlay that fails to parse, such as the deeply nested
    // one, is reported and the run starts from nothing.
    const OverlayCase cases[] = {
        {"pid without -m replaces the file",
         {"pid", "fan1", "p", "0.5"},
         twoZones,
         R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":true,
             "modify":{"proportionalCoeff":0.5},"name":"fan1"}]}]})",
         "",
         {}},
        {"pid with -m merges",
         {"-m", "pid", "fan1", "p", "0.5"},
         twoZones,
         R"({"zones":[
             {"id":1,"mask":0,"pids":[
                 {"enable":true,"modify":{"setpoint":40.0,
                  "proportionalCoeff":0.5},"name":"fan1"},
                 {"enable":true,"name":"other"}]},
             {"id":2,"mask":5,"pids":[{"enable":false,"name":"z2"}]}]})",
         "",
         {}},
        {"e 0 switches off and keeps modify",
         {"pid", "-m", "fan1", "e", "0"},
         twoZones,
         R"({"zones":[
             {"id":1,"mask":0,"pids":[
                 {"enable":false,"modify":{"setpoint":40.0},"name":"fan1"},
                 {"enable":true,"name":"other"}]},
             {"id":2,"mask":5,"pids":[{"enable":false,"name":"z2"}]}]})",
         "",
         {}},
        {"other text is a key; -z after the positionals",
         {"pid", "fan1", "outLim_max", "80", "-z", "2"},
         nullptr,
         R"({"zones":[{"id":2,"mask":0,"pids":[{"enable":true,
             "modify":{"outLim_max":80.0},"name":"fan1"}]}]})",
         "",
         {}},
        {"-k traces setPid",
         {"-k", "pid", "fan1", "s", "45.5"},
         nullptr,
         R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":true,
             "modify":{"setpoint":45.5},"name":"fan1"}]}]})",
         "",
         {" setConf fan1 setpoint 45.5\n"}},
        {"cleanpid without a file creates none",
         {"cleanpid", "fan1"},
         nullptr,
         nullptr,
         "",
         {}},
        {"cleanpid of the last pid leaves id and mask",
         {"cleanpid", "z2", "-z", "2"},
         twoZones,
         R"({"zones":[
             {"id":1,"mask":3,"pids":[
                 {"enable":true,"modify":{"setpoint":40.0},"name":"fan1"},
                 {"enable":true,"name":"other"}]},
             {"id":2,"mask":0}]})",
         "",
         {}},
        {"cleanpid on a file that is not JSON writes null",
         {"cleanpid", "fan1"},
         "{not json",
         "null",
         "",
         {"Invalid json - parse failed\n",
          "Failed to get old modification information,set new information "
          "\n"}},
        {"allon writes the switchable pids by name",
         {"allon"},
         twoZones,
         R"({"zones":[{"id":1,"mask":0,"pids":[
             {"enable":true,"name":"cpu"},{"enable":true,"name":"fan1"}]}]})",
         "",
         {"set all sensor  enable 1 OK \n"}},
        {"allon -m keeps the first zone and adds the -z zone",
         {"-m", "-z", "2", "allon"},
         twoZones,
         R"({"zones":[
             {"id":1,"mask":3,"pids":[
                 {"enable":true,"modify":{"setpoint":40.0},"name":"fan1"},
                 {"enable":true,"name":"other"}]},
             {"id":2,"mask":0,"pids":[{"enable":true,"name":"z2"}]}]})",
         "",
         {}},
        {"alloff for a zone without switchable pids writes null",
         {"alloff", "-z", "3"},
         twoZones,
         "null",
         "",
         {"set all sensor  enable 0 OK \n"}},
        {"pid -m on an overlay nested 100,000 deep starts afresh",
         {"-m", "pid", "fan1", "p", "0.5"},
         deepOverlay.c_str(),
         R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":true,
             "modify":{"proportionalCoeff":0.5},"name":"fan1"}]}]})",
         "",
         {"Invalid json - parse failed\n",
          "debug_config.json: nested deeper than 64 levels\n",
          "Failed to get old modification information,set new information "
          "\n"}},
        {"alloff -m drops the switched-off pids' modify",
         {"alloff", "-m"},
         R"({"zones":[{"id":1,"mask":3,"pids":[
             {"enable":false,"modify":{"setpoint":40.0},"name":"fan1"},
             {"enable":true,"modify":{"setpoint":1.0},"name":"x"}]}]})",
         R"({"zones":[{"id":1,"mask":3,"pids":[
             {"enable":false,"name":"cpu"},{"enable":false,"name":"fan1"},
             {"enable":true,"modify":{"setpoint":1.0},"name":"x"}]}]})",
         "",
         {}},
        {"showall debug without a file",
         {"showall", "debug"},
         nullptr,
         nullptr,
         "----all debug modify-----\nnull",
         {}},
        {"showall debug prints the file form",
         {"showall", "debug"},
         R"({"zones":[{"id":1,"mask":0}]})",
         R"({"zones":[{"id":1,"mask":0}]})",
         "----all debug modify-----\n{\n    \"zones\": [\n        {\n"
         "            \"id\": 1,\n            \"mask\": 0\n        }\n    ]\n}",
         {}},
        {"showall lists the first configuration zone",
         {"showall"},
         nullptr,
         nullptr,
         "zone_1 :  \"fan1\" ; type=incrementPid\n"
         "zone_1 :  \"fanx\" ; type=fan\n"
         "zone_1 :  \"cpu\" ; type=stepwise\n",
         {}},
        {"showpid prints the configuration entry and the overlay entry",
         {"showpid", "fan1"},
         twoZones,
         nullptr, // checked below: unchanged
         "{\n    \"name\": \"fan1\",\n    \"setpoint\": 40,\n"
         "    \"type\": \"incrementPid\"\n}\n"
         "-----debug data----- \n{\n    \"enable\": true,\n"
         "    \"modify\": {\n        \"setpoint\": 40.0\n    },\n"
         "    \"name\": \"fan1\"\n}\n",
         {}},
        {"showpid of an unknown pid prints nothing",
         {"showpid", "nobody"},
         twoZones,
         nullptr,
         "",
         {}},
    };
    // Each case starts clean: the overlay from the previous case is removed and the configuration
    // rewritten, so rows cannot see each other's files.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(root.at(overlayFile));
        fantune.writeConfig(config);
        if (c.before)
        {
            // Without before, the overlay stays absent after the removal above, which is what the
            // "without a file" rows test.
            fantune.writeOverlay(c.before);
        }
        auto run = fantune.run(c.args);
        // Every row must exit 0, including those whose stderr reports a parse failure; failures
        // show only in the messages.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        // Each listed part must occur somewhere in stderr; their order and any other text are not
        // checked.
        for (const auto& part : c.errParts)
        {
            EXPECT_THAT(run.err, HasSubstr(part));
        }
        // " fail !!" is the failure line that allon and alloff print, so no row here may take that
        // path.
        EXPECT_THAT(run.err, Not(HasSubstr(" fail !!")));
        const auto after = fantune.overlay();
        if (c.after)
        {
            ASSERT_TRUE(after.has_value());
            // Compared as parsed JSON, so whitespace, key order and 40 versus 40.0 do not matter;
            // the raw text is streamed on mismatch.
            EXPECT_EQ(json::parse(*after), json::parse(c.after)) << *after;
        }
        else if (c.before && c.args[0].rfind("show", 0) == 0)
        {
            // A show command given an existing overlay must leave it byte-for-byte as written;
            // these rows carry after as nullptr.
            EXPECT_EQ(after, c.before);
        }
        else
        {
            // Left over are rows with no file before and no after expected; the command must not
            // create one.
            EXPECT_FALSE(after.has_value());
        }
    }
}

// A table row for zones the configuration lacks; unlike OverlayCase, after is always given and one
// OK line is checked.
struct UnknownZoneCase
{
    const char* what;
    std::vector<std::string> args;
    const char* configText;
    const char* before; // the overlay file, nullptr: none
    const char* after;  // JSON of the overlay file
    const char* okLine;
};

// allon and alloff for a zone the configuration does not have switch no
// pid: the overlay is written from what the run keeps (null without -m, the
// file's first zone with it), and the run says OK.
TEST_F(FantuneOverlayTest, ZoneTheConfigurationLacksSwitchesNothing)
{
    const char* overlay = R"({"zones":[
        {"id":1,"mask":3,"pids":[{"enable":false,"name":"fan1"}]},
        {"id":2,"mask":5,"pids":[{"enable":false,"name":"z2"}]}]})";
    // Zone 7 and zone -1 are not in the configuration, and the empty zone list has none at all.
    // Without -m the written overlay is null; with -m only the file's first zone survives and zone
    // 2 is dropped. "-1" after -z is taken as the zone value, not as an option.
    const UnknownZoneCase cases[] = {
        {"allon writes null",
         {"-z", "7", "allon"},
         config,
         overlay,
         "null",
         "set all sensor  enable 1 OK \n"},
        {"alloff -m keeps the first zone of the file",
         {"-m", "alloff", "-z", "7"},
         config,
         overlay,
         R"({"zones":[{"id":1,"mask":3,"pids":[
             {"enable":false,"name":"fan1"}]}]})",
         "set all sensor  enable 0 OK \n"},
        {"allon without an overlay writes null",
         {"-z", "7", "allon"},
         config,
         nullptr,
         "null",
         "set all sensor  enable 1 OK \n"},
        {"an empty zone list",
         {"allon"},
         R"({"zones":[]})",
         overlay,
         "null",
         "set all sensor  enable 1 OK \n"},
        {"a negative zone",
         {"-z", "-1", "allon"},
         config,
         overlay,
         "null",
         "set all sensor  enable 1 OK \n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(root.at(overlayFile));
        // The configuration differs per row here, so it is rewritten from the row rather than from
        // the shared config.
        fantune.writeConfig(c.configText);
        if (c.before)
        {
            fantune.writeOverlay(c.before);
        }
        auto run = fantune.run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.okLine));
        EXPECT_THAT(run.err, Not(HasSubstr(" fail !!")));
        const auto after = fantune.overlay();
        // The overlay must exist afterwards in every row, even the one that started without it.
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(json::parse(*after), json::parse(c.after)) << *after;
    }
}

TEST_F(FantuneOverlayTest, CleanallRemovesTheOverlay)
{
    // "null" is a valid overlay document, so cleanall has a real file to remove.
    fantune.writeOverlay("null");
    EXPECT_EQ(fantune.run({"cleanall"}).out, "");
    EXPECT_FALSE(fantune.overlay().has_value());
    // A second cleanall finds nothing to remove and must stay silent on both streams; joining them
    // checks both in one assertion.
    auto again = fantune.run({"cleanall"});
    EXPECT_EQ(again.out + again.err, "");
}

// A reader that opened the overlay before the runs must still see the old text. That holds when
// fantune writes a new file and renames it over the path, but not if it truncates and rewrites the
// same file.
TEST_F(FantuneOverlayTest, OverlayIsReplacedNotRewrittenInPlace)
{
    const std::string old = R"({"zones":[{"id":1,"mask":0}]})";
    fantune.writeOverlay(old);
    // The PID daemon holds the old file open while fantune writes.
    std::ifstream reader(root.at(overlayFile));
    fantune.writeConfig(config);
    // Two writes: allon rebuilds the file, then -m pid merges into it, so the reader lives through
    // both replacements.
    ASSERT_EQ(fantune.run({"allon"}).status, 0);
    ASSERT_EQ(fantune.run({"-m", "pid", "fan1", "p", "2"}).status, 0);

    // The reader is drained only now, after both runs, so any in-place rewrite would show up in
    // seen.
    const std::string seen((std::istreambuf_iterator<char>(reader)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, old);
    // allon wrote zone 1 only, and the pid edit also targets zone 1 (the default), so the merge
    // must not add a second zone.
    EXPECT_EQ(json::parse(*fantune.overlay()).at("zones").size(), 1u);
    // No temporary file is left beside it.
    int files = 0;
    // The swampd directory should hold exactly config.json and debug_config.json; a leftover
    // temporary file would make the count 3.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(root.at("/usr/share/swampd")))
    {
        ++files;
    }
    EXPECT_EQ(files, 2);
}

// A new overlay gets 0666 less the umask; one that exists keeps its mode.
TEST_F(FantuneOverlayTest, TheOverlaysModeFollowsTheUmask)
{
    // umask is in effect only during the run; before, when set, is the mode given to an existing
    // overlay; mode is the expected permission bits. For example, 0666 & ~077 = 0600 and 0666 &
    // ~022 = 0644. An existing file keeps its mode even when the umask is tighter (0644 under
    // 077).
    struct Case
    {
        mode_t umask;
        std::optional<mode_t> before; // an overlay with this mode
        mode_t mode;
    } cases[] = {
        {077, std::nullopt, 0600}, {022, std::nullopt, 0644},
        {002, std::nullopt, 0664}, {002, 0640, 0640},
        {077, 0644, 0644},
    };
    for (const auto& c : cases)
    {
        // The umask is printed in octal with a leading 0, so 077 reads as "umask 077".
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.umask);
        std::filesystem::remove(root.at(overlayFile));
        if (c.before)
        {
            fantune.writeOverlay("null");
            // chmod after writing, because writeFile's mode depends on the test process's own
            // umask, not on the row.
            ASSERT_EQ(::chmod(root.at(overlayFile).c_str(), *c.before), 0);
        }
        {
            // The inner block limits the ScopedUmask to the run, so the lstat below and the next
            // row's writeOverlay are unaffected.
            const testbench::ScopedUmask mask(c.umask);
            // pid without -m replaces the content wholesale, yet a file that already exists must
            // keep its mode through that replacement.
            ASSERT_EQ(fantune.run({"pid", "fan1", "p", "2"}).status, 0);
        }
        struct stat st
        {};
        // lstat, not stat, so a symlink left at the path fails the S_ISREG check instead of being
        // followed.
        ASSERT_EQ(::lstat(root.at(overlayFile).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Masking with 07777 keeps the setuid, setgid and sticky bits too, so those must be clear
        // as well.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // The content check shows the run really wrote this file rather than leaving the old
        // "null".
        EXPECT_THAT(*fantune.overlay(), HasSubstr("\"fan1\""));
    }
}

// The overlay path is made a directory with an entry inside, so writing the overlay there fails;
// both allon and pid must report it rather than remove the directory.
TEST_F(FantuneOverlayTest, FailedWriteIsReported)
{
    fantune.writeConfig(config);
    // A directory where the file should be: the rename over it fails.
    testbench::makeDirs(root.at(overlayFile) + "/busy");

    // Even with the write failing, the exit status stays 0; the failure shows only in stderr and
    // the system log.
    auto allon = fantune.run({"-k", "allon"});
    EXPECT_EQ(allon.status, 0);
    EXPECT_THAT(allon.err, HasSubstr("Unable to open json file.\n"));
    EXPECT_THAT(allon.err, HasSubstr("set all sensor  enable 1 fail !!\n"));
    EXPECT_THAT(allon.err, Not(HasSubstr(" OK ")));
    // The system-log line names the zone and gives the enable value with two decimals; no OK may
    // appear anywhere in it.
    EXPECT_THAT(fantune.syslog.text(),
                HasSubstr("set zone_1 all sensor  enable = 1.00 fail\n"));
    EXPECT_THAT(fantune.syslog.text(), Not(HasSubstr("OK")));

    auto pid = fantune.run({"pid", "fan1", "p", "1"});
    EXPECT_THAT(pid.err, HasSubstr("Unable to open json file.\n"));
    // The directory is still there after both runs, so fantune does not clear the path to make
    // room.
    EXPECT_TRUE(std::filesystem::is_directory(root.at(overlayFile)));
}

// A row whose files are malformed. A null configText leaves no configuration file. A null after
// means the overlay must stay byte-identical to before.
struct BadFileCase
{
    const char* what;
    std::vector<std::string> args;
    const char* configText;
    const char* before;
    const char* after; // nullptr: unchanged
    std::vector<std::string> errParts;
};

// Files that lack members or hold other kinds of value end the command
// with a message; nothing crashes.
TEST_F(FantuneOverlayTest, MissingMembersAreReportedNotFatal)
{
    const char* overlay = R"({"zones":[{"id":1,"mask":0}]})";
    // Configuration faults end the command with "Unusable pid configuration" followed by the JSON
    // library's own message, and the overlay is left alone. Under -m, an overlay that cannot be
    // read back is reported and replaced by a fresh one.
    const BadFileCase cases[] = {
        {"configuration without zones: showall",
         {"showall"},
         R"({"other":1})",
         overlay,
         nullptr,
         {"Unusable pid configuration", "key 'zones' not found"}},
        {"configuration zone without pids: showpid",
         {"showpid", "fan1"},
         R"({"zones":[{"id":1}]})",
         overlay,
         nullptr,
         {"Unusable pid configuration"}},
        {"configuration zone without id: showall",
         {"showall"},
         R"({"zones":[{"pids":[{"name":"a","type":"fan"}]}]})",
         overlay,
         nullptr,
         {"Unusable pid configuration"}},
        {"configuration zone id beyond 64 bits: showall",
         {"showall"},
         R"({"zones":[{"id":1e300,"pids":[{"name":"a","type":"fan"}]}]})",
         overlay,
         nullptr,
         {"Unusable pid configuration", "number out of range: 1e+300"}},
        {"configuration pid without type: allon",
         {"allon"},
         R"({"zones":[{"id":1,"pids":[{"name":"a"}]}]})",
         overlay,
         nullptr,
         {"Unusable pid configuration", "set all sensor  enable 1 fail !!\n"}},
        {"configuration not JSON: alloff",
         {"alloff"},
         "{",
         overlay,
         nullptr,
         {"Invalid json - parse failed\n", "set all sensor  enable 0 fail !!"}},
        {"configuration missing: showpid",
         {"showpid", "fan1"},
         nullptr,
         overlay,
         nullptr,
         {"Unable to open json file.\n"}},
        {"overlay zone without mask: allon -m starts afresh",
         {"-m", "allon"},
         config,
         R"({"zones":[{"id":1,"pids":[{"name":"x","enable":true}]}]})",
         R"({"zones":[{"id":1,"mask":0,"pids":[
             {"enable":true,"name":"cpu"},{"enable":true,"name":"fan1"}]}]})",
         {"Failed to get old modification information, delete old "
          "information, set new information \n",
          "set all sensor  enable 1 OK \n"}},
        {"overlay id beyond 64 bits: allon -m starts afresh",
         {"-m", "-z", "1", "allon"},
         config,
         R"({"zones":[{"id":1e300,"mask":7,"pids":[]}]})",
         R"({"zones":[{"id":1,"mask":0,"pids":[
             {"enable":true,"name":"cpu"},{"enable":true,"name":"fan1"}]}]})",
         {"Failed to get old modification information, delete old "
          "information, set new information \n",
          "set all sensor  enable 1 OK \n"}},
        {"overlay mask beyond 32 bits: alloff -m starts afresh",
         {"-m", "alloff"},
         config,
         R"({"zones":[{"id":1,"mask":2147483648}]})",
         R"({"zones":[{"id":1,"mask":0,"pids":[
             {"enable":false,"name":"cpu"},{"enable":false,"name":"fan1"}]}]})",
         {"Failed to get old modification information, delete old "
          "information, set new information \n",
          "set all sensor  enable 0 OK \n"}},
        {"overlay null: allon -m",
         {"-m", "allon"},
         config,
         "null",
         R"({"zones":[{"id":1,"mask":0,"pids":[
             {"enable":true,"name":"cpu"},{"enable":true,"name":"fan1"}]}]})",
         {"set all sensor  enable 1 OK \n"}},
        {"overlay zones of another kind: pid -m",
         {"-m", "pid", "fan1", "p", "1"},
         config,
         R"({"zones":"x"})",
         R"({"zones":[{"id":1,"mask":0,"pids":[{"enable":true,
             "modify":{"proportionalCoeff":1.0},"name":"fan1"}]}]})",
         {}},
        {"overlay pids of another kind: showpid",
         {"showpid", "cpu"},
         config,
         R"({"zones":[{"id":1,"mask":0,"pids":7}]})",
         nullptr,
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removing the configuration first lets the row with a null configText run with no
        // configuration file at all.
        std::filesystem::remove(root.at(configFile));
        if (c.configText)
        {
            fantune.writeConfig(c.configText);
        }
        // Every row here supplies an overlay, so the file always exists before the run.
        fantune.writeOverlay(c.before);
        auto run = fantune.run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const auto& part : c.errParts)
        {
            EXPECT_THAT(run.err, HasSubstr(part));
        }
        const auto after = fantune.overlay();
        // No failing command may delete the overlay, so it must exist after every row.
        ASSERT_TRUE(after.has_value());
        if (c.after)
        {
            EXPECT_EQ(json::parse(*after), json::parse(c.after)) << *after;
        }
        else
        {
            // Compared as text, not as parsed JSON, so even whitespace must be untouched when the
            // command gives up.
            EXPECT_EQ(*after, c.before);
        }
    }
}

struct PrintedCase
{
    const char* what;
    std::vector<std::string> args;
    const char* configText;
    const char* out;     // all of stdout
    // HasSubstr("") matches any string, so an empty errPart checks nothing.
    const char* errPart; // "": none checked
};

// Texts of the files and of the command line are printed with their control
// characters escaped; the lines' own breaks stay.
TEST_F(FantuneOverlayTest, OutsideTextIsPrintedEscaped)
{
    // Control characters in texts from the files, such as a pid's name or type, are printed as \x
    // escapes. A newline inside a command-line name is printed as \n. The newlines that end the
    // output lines are printed as they are.
    const PrintedCase cases[] = {
        {"a pid's name and type: showall",
         {"showall"},
         R"({"zones":[{"id":1,"pids":[{"name":"cpu\u007f",
             "type":"fan\u001b[2J"}]}]})",
         "zone_1 :  \"cpu\\x7f\" ; type=fan\\x1b[2J\n",
         ""},
        {"a text of the entry: showpid",
         {"showpid", "a"},
         R"({"zones":[{"id":1,"pids":[{"name":"a","type":"t\u007f"}]}]})",
         "{\n    \"name\": \"a\",\n    \"type\": \"t\\x7f\"\n}\n",
         ""},
        {"a pid's name from the command line: -k pid",
         {"-k", "pid", "fan\n1", "s", "1"},
         config,
         "",
         " setConf fan\\n1 setpoint 1\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Only the configuration is rewritten between rows; none of these rows reads the overlay
        // the third row writes.
        fantune.writeConfig(c.configText);
        auto run = fantune.run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_THAT(run.err, HasSubstr(c.errPart));
    }
}

struct NotAFileCase
{
    const char* what;
    // A path relative to the temporary root, not an absolute path on the host.
    const char* path; // configFile or overlayFile
    testbench::NotAFile kind;
    std::vector<std::string> args;
    std::vector<std::string> errParts;
};

// Nothing at either path that is not a regular file aborts, blocks or
// reads without end: the command reports it and the thing stays.
TEST_F(FantuneOverlayTest, WhatIsNotAFileIsReportedNotRead)
{
    using testbench::NotAFile;
    const std::string failed =
        "Failed to get old modification information,set new information \n";
    // Rows for the configuration path and rows for the overlay path. Overlay rows are reported as
    // "Failed to get old modification information" and carry on. showall debug reads the overlay
    // even without -m, and cleanall refuses to remove a directory.
    const NotAFileCase cases[] = {
        {"configuration a directory: showall",
         configFile,
         NotAFile::directory,
         {"showall"},
         {"Unable to open json file.\n",
          "config.json: a directory, not a regular file\n"}},
        {"configuration a FIFO: showpid",
         configFile,
         NotAFile::fifo,
         {"showpid", "fan1"},
         {"config.json: a FIFO, not a regular file\n"}},
        {"configuration the zero device: allon",
         configFile,
         NotAFile::zeroDevice,
         {"allon"},
         {"config.json: a character device, not a regular file\n",
          "set all sensor  enable 1 fail !!\n"}},
        {"overlay a directory: showall debug -m",
         overlayFile,
         NotAFile::directory,
         {"-m", "showall", "debug"},
         {"debug_config.json: a directory, not a regular file\n", failed}},
        {"overlay a FIFO: showpid -m",
         overlayFile,
         NotAFile::fifo,
         {"-m", "showpid", "fan1"},
         {"debug_config.json: a FIFO, not a regular file\n", failed}},
        {"overlay the zero device: showall debug",
         overlayFile,
         NotAFile::zeroDevice,
         {"showall", "debug"},
         {"debug_config.json: a character device, not a regular file\n",
          failed}},
        {"overlay a directory: cleanall leaves it",
         overlayFile,
         NotAFile::directory,
         {"cleanall"},
         {"Unable to remove ", "debug_config.json: a directory, not a regular "
                               "file\n"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh root per row, so the special file one row makes never meets the next. here is
        // declared before tool so that it outlives tool, which keeps a reference to it.
        testbench::TempRoot here;
        FantuneRun tool{here};
        // Overlay rows need a valid configuration so the command gets as far as the overlay;
        // configuration rows leave the special file in its place.
        if (std::string(c.path) == overlayFile)
        {
            tool.writeConfig(config);
        }
        const std::string path = here.at(c.path);
        testbench::makeNotAFile(path, c.kind);
        // symlink_status records the type of the thing at the path itself, for comparison once the
        // run is over.
        const auto before = std::filesystem::symlink_status(path).type();

        auto run = tool.run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const auto& part : c.errParts)
        {
            EXPECT_THAT(run.err, HasSubstr(part));
        }
        // The same type afterwards means fantune neither removed nor replaced the special file.
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before);
    }
}

} // namespace
} // namespace fantunetest
