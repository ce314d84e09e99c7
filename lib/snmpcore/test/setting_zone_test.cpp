// The POSIX zone of a setting time against boost.date_time's own reading:
// each text is read by convertSettingTimeToMicroSecs and by the input facet
// itself, both in a child (the facet aborts on some rules). The library
// gives the facet's result for every zone the facet reads without harm,
// and refuses the zones the facet aborts on or would take a field of as
// another value.
#include "setting_time_text.hpp"
#include "snmpcore/snmpcore.h"
#include "tarnel/temp_file.hpp"

#include <boost/date_time/local_time/local_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <testbench/capture.hpp>
#include <testbench/testbench.hpp>
#include <utility>
#include <vector>

namespace
{

const std::string formatError =
    "convertSettingTimeToMicroSecs: time format is error.\n";

// What one reader made of a text: its result, or nothing when it died.
struct Result
{
    bool done = false; // false: the process died in the reader
    bool read = false; // the text was taken (the library returned 0)
    uint64_t micros = 0;
    std::string message; // the library's line on standard error

    bool operator==(const Result&) const = default;
};

// How a failed assertion shows a result (gtest's name for the hook).
void PrintTo(const Result& r, // NOLINT(readability-identifier-naming)
             std::ostream* os)
{
    if (!r.done)
    {
        *os << "died";
        return;
    }
    *os << (r.read ? "read " + std::to_string(r.micros) : "refused");
}

// The facet's own reading of `text`: the instant in microseconds since the
// epoch, as the library computes it for a text with a zone.
std::string facetReading(const std::string& text)
{
    std::istringstream stream(text);
    stream.imbue(std::locale(std::locale::classic(),
                             new boost::local_time::local_time_input_facet(
                                 "%Y-%m-%d %H:%M:%S%F %ZP")));
    boost::local_time::local_date_time parsed(
        boost::local_time::not_a_date_time);
    stream >> parsed;
    if (stream.fail() || parsed.is_special())
    {
        return "refused";
    }
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return std::to_string((parsed.utc_time() - epoch).total_microseconds());
}

struct Readings
{
    Result library;
    Result facet;
};

// Both readings of `text`, the library's first, in one child; the facet's
// only with `facet` (a text on which the facet's behaviour is undefined is
// not given to it: its reading is not done).
Readings readInChild(const std::string& text, bool facet = true)
{
    const testbench::ChildRun run = testbench::runCapturedChild([&](int out) {
        uint64_t micros = 0;
        std::string message;
        int result = 0;
        {
            testbench::StderrCapture capture;
            result = convertSettingTimeToMicroSecs(text.c_str(), &micros);
            message = capture.text();
        }
        tarnel::writeAll(
            out, std::to_string(result) + " " + std::to_string(micros) + " " +
                     std::to_string(message.size()) + " " + message);
        if (facet)
        {
            tarnel::writeAll(out, "|" + facetReading(text));
        }
    });
    Readings readings;
    std::istringstream output(run.output);
    int result = 0;
    std::size_t length = 0;
    if (output >> result >> readings.library.micros >> length)
    {
        output.get();
        readings.library.message.resize(length);
        output.read(readings.library.message.data(),
                    static_cast<std::streamsize>(length));
        readings.library.done = true;
        readings.library.read = result == 0;
        if (!readings.library.read)
        {
            readings.library.micros = 0;
        }
    }
    std::string reading;
    if (output.get() == '|' && std::getline(output, reading) &&
        run.exitedWith(0))
    {
        readings.facet.done = true;
        readings.facet.read = reading != "refused";
        readings.facet.micros = readings.facet.read ? std::stoull(reading) : 0;
        readings.facet.message = readings.facet.read ? "" : formatError;
    }
    return readings;
}

class SettingZone : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
};

// How the facet reads a zone, and so what the library does with it.
enum class Facet
{
    reads,     // without harm: the library gives the facet's result
    fails,     // the facet refuses it itself: so does the library
    aborts,    // an assertion: the library refuses it first
    rolls,     // a field taken as another value: refused
    undefined, // undefined behaviour in the facet (no abort): refused
};

// The date and time before the zone.
constexpr const char* summer = "2024-07-01 08:00:00 ";

TEST_F(SettingZone, ZonesAsTheFacetReadsThem)
{
    struct Case
    {
        std::string text;
        Facet facet;
        // For a rolled field: the text whose value the facet took in its
        // place, which the library reads as the facet reads the row.
        std::string sameAs = "";
    };
    for (const Case& c : std::vector<Case>{
             // Empty pieces of an offset or time are 0, hours may have
             // more digits.
             {std::string(summer) + "EST5:", Facet::reads},
             {std::string(summer) + "EST5::", Facet::reads},
             {std::string(summer) + "EST5:3:", Facet::reads},
             {std::string(summer) + "EST005", Facet::reads},
             {std::string(summer) + "EST5EDT4:,M3.2.0,M11.1.0", Facet::reads},
             {std::string(summer) + "EST5EDT,M3.2.0/2:,M11.1.0", Facet::reads},
             {std::string(summer) + "EST:", Facet::reads},
             {std::string(summer) + "EST-", Facet::reads},
             // Pieces between any of "-:,.", signs, a fraction; what the
             // parser does not read after the daylight offset.
             {std::string(summer) + "EST5.30", Facet::reads},
             {std::string(summer) + "EST5-3", Facet::reads},
             {std::string(summer) + "EST+5:+30", Facet::reads},
             {std::string(summer) + "EST5:00:00.5", Facet::reads},
             {std::string(summer) + "EST-5EDT-1X,M3.2.0,M11.1.0", Facet::reads},
             // Empty fields between "," are dropped.
             {std::string(summer) + ",CST-8", Facet::reads},
             {std::string(summer) + "EST5EDT,,M3.2.0,,M11.1.0", Facet::reads},
             // The rule dates as the parser splits them: the start's form
             // is the end's; of an end in the Jn form it drops the first
             // character, whatever it is.
             {std::string(summer) + "EST5EDT,M3M2M0,3.2.0", Facet::reads},
             {std::string(summer) + "EST5EDT,M3.+2.0,M11.1.0/-0", Facet::reads},
             {std::string(summer) + "EST5EDT,M3.2.0/2/3,M11.1.0", Facet::reads},
             {std::string(summer) + "EST5EDT,J60,61", Facet::reads},
             {std::string(summer) + "EST5EDT,+59,365", Facet::reads},
             // What the facet refuses itself.
             {std::string(summer) + "EST15", Facet::fails},
             {std::string(summer) + "EST5EDT", Facet::fails},
             {std::string(summer) + "EST5EDT,M13.1.0,M11.1.0", Facet::fails},
             {std::string(summer) + "EST5EDT,M3.2.0/24,M11.1.0", Facet::fails},
             {std::string(summer) + "EST5EDT,J31,J300", Facet::fails},
             {"2024-03-10 02:30:00 EST5EDT,M3.2.0,M11.1.0", Facet::fails},
             // A rule with a piece missing: the parser reads past its last
             // piece.
             {std::string(summer) + "EST5EDT,M3.2,M11.1.0", Facet::aborts},
             {std::string(summer) + "EST5EDT,M3.2.0,300", Facet::aborts},
             {std::string(summer) + "EST5EDT,M3.2.0,11.1", Facet::aborts},
             {std::string(summer) + "EST5EDT,/,M11.1.0", Facet::aborts},
             {std::string(summer) + "EST5EDT,M3.2.0,/", Facet::aborts},
             // Minutes and seconds carried into the next unit.
             {std::string(summer) + "EST5:60", Facet::rolls,
              std::string(summer) + "EST6"},
             {std::string(summer) + "EST5:+60", Facet::rolls,
              std::string(summer) + "EST6"},
             {std::string(summer) + "EST5:0:60", Facet::rolls,
              std::string(summer) + "EST5:1"},
             {std::string(summer) + "EST5EDT0:60,M3.2.0,M11.1.0", Facet::rolls,
              std::string(summer) + "EST5EDT1,M3.2.0,M11.1.0"},
             {"2024-03-10 01:59:30 EST5EDT,M3.2.0/1:60,M11.1.0", Facet::rolls,
              "2024-03-10 01:59:30 EST5EDT,M3.2.0/2,M11.1.0"},
             // Week 0 is the first; week 6 runs into the next month
             // (February 2026 has no sixth Sunday: March 1 is taken, not
             // the last Sunday of February).
             {"2024-03-05 12:00:00 EST5EDT,M3.0.0,M11.1.0", Facet::rolls,
              "2024-03-05 12:00:00 EST5EDT,M3.1.0,M11.1.0"},
             {"2026-03-01 01:30:00 EST5EDT,M2.6.0,M11.1.0", Facet::rolls,
              "2026-03-01 01:30:00 EST5EDT,M3.1.0,M11.1.0"},
             // Days out of their range: clamped, or wrapped as unsigned.
             {"2024-01-01 12:00:00 EST5EDT,-1,300", Facet::rolls,
              "2024-01-01 12:00:00 EST5EDT,0,300"},
             {"2024-01-30 01:30:00 EST5EDT,J-65506,J300", Facet::rolls,
              "2024-01-30 01:30:00 EST5EDT,J30,J300"},

             {std::string(summer) + "EST5EDT,M-65533.2.0,M11.1.0", Facet::rolls,
              std::string(summer) + "EST5EDT,M3.2.0,M11.1.0"},
             // A week beyond what its enumeration holds (-1 as 65535, 8):
             // the facet loads it as one.
             {std::string(summer) + "EST5EDT,M3.-1.0,M11.1.0",
              Facet::undefined},
             {std::string(summer) + "EST5EDT,M3.8.0,M11.1.0", Facet::undefined},
             // isalpha and isspace of a byte beyond ASCII.
             {std::string(summer) + "\xC3\x89ST-5", Facet::undefined},
             // A minutes, seconds or Mm.w.d piece cast to unsigned short: a
             // character below '0' and five digits overflow int in the
             // cast; other pieces that are not numbers the cast refuses.
             {std::string(summer) + "EST5:'12345", Facet::undefined},
             {std::string(summer) + "EST5:0:'12345", Facet::undefined},
             {std::string(summer) + "EST5:'00000", Facet::undefined},
             {std::string(summer) + "EST5EDT4:'12345,M3.2.0,M11.1.0",
              Facet::undefined},
             {std::string(summer) + "EST5EDT,M3.2.0/2:'12345,M11.1.0",
              Facet::undefined},
             {std::string(summer) + "EST5EDT,M3.1-12345.0,M11.1.0",
              Facet::undefined},
             {std::string(summer) + "EST5EDT,M3.2.0,M11.1.*12345",
              Facet::undefined},
             {std::string(summer) + "EST5EDT,M3.2.0,M'12345.1.0",
              Facet::undefined},
             {std::string(summer) + "EST5:3%", Facet::fails},
             {std::string(summer) + "EST5:0:+", Facet::fails},
             {std::string(summer) + "EST5EDT,M3.2x.0,M11.1.0", Facet::fails},
             {std::string(summer) + "EST5EDT,M3.2.0,M11.1.'1234", Facet::fails},
             {std::string(summer) + "EST5:12345'", Facet::fails}})
    {
        SCOPED_TRACE(c.text);
        const Readings readings =
            readInChild(c.text, c.facet != Facet::undefined);
        ASSERT_TRUE(readings.library.done);
        const Result refused{true, false, 0, formatError};
        switch (c.facet)
        {
            case Facet::reads:
                EXPECT_TRUE(readings.facet.read);
                EXPECT_EQ(readings.library, readings.facet);
                break;
            case Facet::fails:
                EXPECT_EQ(readings.facet, refused);
                EXPECT_EQ(readings.library, refused);
                break;
            case Facet::aborts:
#ifndef NDEBUG
                EXPECT_FALSE(readings.facet.done);
#endif
                EXPECT_EQ(readings.library, refused);
                break;
            case Facet::rolls:
                EXPECT_TRUE(readings.facet.read);
                EXPECT_EQ(readings.library, refused);
                if (!c.sameAs.empty())
                {
                    const Readings same = readInChild(c.sameAs);
                    EXPECT_EQ(same.library, same.facet);
                    EXPECT_EQ(same.facet, readings.facet);
                }
                break;
            case Facet::undefined:
                EXPECT_EQ(readings.library, refused);
                break;
        }
    }
}

// The pieces Boost 1.74 casts to unsigned short (minutes and seconds of an
// offset or rule time, the three of Mm.w.d) are refused unless a sign and
// digits: the cast multiplies in int before it checks the digit, and a
// character below '0' followed by five digits overflows int. GCC narrows
// that multiplication, so its UBSan does not see it (clang's does): the
// check is asked itself. A number, signed or not, is kept; a piece the
// cast never reads (hours, the fraction, further pieces) is left alone.
TEST(SettingZoneCheck, PiecesCastToUnsignedShortAreNumbers)
{
    for (const auto& [zone, kept] : std::vector<std::pair<std::string, bool>>{
             {"EST5:'12345", false},
             {"EST5:'00000", false},
             {"EST5:0:'12345", false},
             {"EST5:*12345", false},
             {"EST5:3%", false},
             {"EST5:0:+", false},
             {"EST5EDT4:'12345,M3.2.0,M11.1.0", false},
             {"EST5EDT,M3.2.0/2:'12345,M11.1.0", false},
             {"EST5EDT,M3.2.0,M11.1.0/2:0:'12345", false},
             {"EST5EDT,M3.1-12345.0,M11.1.0", false},
             {"EST5EDT,M3.2.0,M11.1.*12345", false},
             {"EST5EDT,M'12345.2.0,M11.1.0", false},
             {"EST5EDT,M3.2x.0,M11.1.0", false},
             {"EST5:30", true},
             {"EST+5:+30", true},
             {"EST5:00:00.5", true},
             {"EST5:00:00:'12345", true},
             {"EST5EDT,M3.+2.0,M11.1.0/-0", true},
             {"EST5EDT,M3.2.-0,M11.1.0", true},
             {"EST5EDT,M3.2.0.'12345,M11.1.0", true}})
    {
        SCOPED_TRACE(zone);
        EXPECT_EQ(snmpcore::isSettingTimeTail(" " + zone), kept);
    }
}

// A piece of a zone text, whether the facet takes a field of it as another
// value, and whether it does so with undefined behaviour (a week its
// enumeration cannot hold, a day whose successor overflows int).
struct Piece
{
    std::string text;
    bool rolls = false;
    bool undefined = false;
};

std::vector<Piece> piecesOf(std::vector<std::string> texts,
                            std::vector<std::string> rolled = {},
                            std::vector<std::string> undefined = {})
{
    std::vector<Piece> pieces;
    for (auto& text : texts)
    {
        pieces.push_back({std::move(text), false, false});
    }
    for (auto& text : rolled)
    {
        pieces.push_back({std::move(text), true, false});
    }
    for (auto& text : undefined)
    {
        pieces.push_back({std::move(text), true, true});
    }
    return pieces;
}

// Zone texts made of the grammar's pieces, each whether one of its pieces
// rolls. `mixed`: rules whose end is of another form than their start,
// where a piece may roll in one form and not in the other (not marked).
// `undefined`: the facet's reading is undefined behaviour; it is not run.
struct Generated
{
    std::string zone;
    bool rolls = false;
    bool mixed = false;
    bool undefined = false;
};

std::vector<Generated> generatedZones()
{
    const auto offsets = piecesOf(
        {"5",
         "-5",
         "+5",
         "005",
         "5:",
         "5::",
         "5:3",
         "5:3:",
         "5:03:07",
         "5.30",
         "5-3",
         ":",
         "-",
         "-0",
         "5:+30",
         "5:00:00.5",
         "5:00:00.1234567",
         "5:00:00:99",
         "5:00:00.+5",
         "14",
         "15",
         "5/3"},
        {"5:60", "5:59:60", "5.60", "5:0:60", "5::60", "5:+60", "5-60"});
    const auto daylight =
        piecesOf({"", "EDT", "EDT4:", "EDT-1", "EDT+0", "EDT1X", "EDT-23:59",
                  "EDT1:2:3.4", "EDT25"},
                 {"EDT1:60", "EDT0:0:60"});
    const std::vector<std::vector<Piece>> dates = {
        piecesOf({"M3.2.0", "M3.5.0", "M3.+2.0", "M3.2.-0", "MM3..2.0",
                  "M3M2M0", "M3.2.0.9", "M11.1.0", "M13.1.0", "M3.2.7", "M3.2",
                  "M", "M3..0"},
                 {"M3.0.0", "M3.6.0", "M3.7.0", "M-65533.2.0"},
                 {"M3.8.0", "M3.-1.0"}),
        piecesOf({"J60", "J+60", "J1", "J32", "J300", "J365", "J31", "J", "J0",
                  "J366", "Jx"},
                 {"J-65506", "J-1"}),
        piecesOf({"0", "59", "300", "365", "+5", "-0", "x"}, {"-1", "366"},
                 {"2147483647"}),
    };
    const auto times = piecesOf({"", "/2", "/2:", "/-0", "/2/3", "/", "//2",
                                 "/24", "/23:59:59", "/-1", "/2:30.5"},
                                {"/1:60", "/0:0:60"});

    std::vector<Generated> zones;
    for (const char* name : {"EST", ""})
    {
        for (const Piece& offset : offsets)
        {
            for (const Piece& dst : daylight)
            {
                const std::string rules =
                    dst.text.empty() ? "" : ",M3.2.0,M11.1.0";
                zones.push_back({name + offset.text + dst.text + rules,
                                 offset.rolls || dst.rolls});
            }
        }
    }
    for (std::size_t start = 0; start < dates.size(); ++start)
    {
        for (std::size_t end = 0; end < dates.size(); ++end)
        {
            for (const Piece& first : dates[start])
            {
                for (const Piece& last : dates[end])
                {
                    const bool mixed = start != end;
                    zones.push_back(
                        {"EST5EDT," + first.text + "," + last.text,
                         !mixed && (first.rolls || last.rolls), mixed,
                         !mixed && (first.undefined || last.undefined)});
                }
            }
        }
    }
    for (const Piece& first : times)
    {
        for (const Piece& last : times)
        {
            zones.push_back(
                {"EST5EDT,M3.2.0" + first.text + ",M11.1.0" + last.text,
                 first.rolls || last.rolls});
        }
    }
    for (const char* around : {",", ",,", ",x"})
    {
        zones.push_back({around + std::string("EST5EDT") + around + "M3.2.0" +
                         around + "M11.1.0" + around});
        zones.push_back({"CST-8" + std::string(around)});
    }
    return zones;
}

// Every zone made of the pieces: the library never dies on one, refuses
// each the facet aborts on or rolls a field of, and gives the facet's result
// for every other.
TEST_F(SettingZone, GeneratedZonesAsTheFacetReadsThem)
{
    for (const Generated& g : generatedZones())
    {
        const std::string text = summer + g.zone;
        SCOPED_TRACE(text);
        const Readings readings = readInChild(text, !g.undefined);
        ASSERT_TRUE(readings.library.done);
        if (!readings.facet.done || g.rolls)
        {
            EXPECT_FALSE(readings.library.read);
        }
        else if (!g.mixed || readings.library.read)
        {
            EXPECT_EQ(readings.library, readings.facet);
        }
    }
}

} // namespace
