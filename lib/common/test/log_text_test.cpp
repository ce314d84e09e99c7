// The escaping of outside text in log lines, and what the log paths write
// with it.
#include "capture_file.hpp"
#include "tarnel/log.h"
#include "tarnel/log_text.h"
#include "tarnel/logging.hpp"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace
{

using ::testing::ElementsAre;

struct EscapeCase
{
    std::string text;
    std::string escaped;
};

class EscapeTable : public ::testing::TestWithParam<EscapeCase>
{};

TEST_P(EscapeTable, controlCharactersAreWrittenAsEscapes)
{
    const auto& c = GetParam();
    EXPECT_EQ(tarnel::escapeLogText(c.text), c.escaped);
    // A text is plain exactly when escaping leaves it as it is.
    EXPECT_EQ(tarnel::isPlainLogText(c.text), c.text == c.escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeTable,
    ::testing::Values(
        EscapeCase{"", ""}, EscapeCase{"manuAlls:30", "manuAlls:30"},
        EscapeCase{"manuAlls:30\nrm -rf /x", "manuAlls:30\\nrm -rf /x"},
        EscapeCase{"a\r\tb", "a\\r\\tb"},
        EscapeCase{std::string("nul\0x", 5), "nul\\x00x"},
        EscapeCase{"\x1b[2J\x7f\x1f", "\\x1b[2J\\x7f\\x1f"},
        // Printable bytes, a backslash and UTF-8 stay as they are.
        EscapeCase{"C:\\dir ~", "C:\\dir ~"},
        EscapeCase{"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        // Characters a terminal acts on: each byte of their UTF-8 form is
        // escaped. C1 controls (U+009B starts a CSI), the line and
        // paragraph separators, direction overrides and isolates.
        EscapeCase{"a\xc2\x9b[2J", "a\\xc2\\x9b[2J"},
        EscapeCase{"\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        EscapeCase{"x\xe2\x80\xa8y\xe2\x80\xa9",
                   "x\\xe2\\x80\\xa8y\\xe2\\x80\\xa9"},
        EscapeCase{"evil\xe2\x80\xaetxt.sh\xe2\x80\xaa",
                   "evil\\xe2\\x80\\xaetxt.sh\\xe2\\x80\\xaa"},
        EscapeCase{"\xe2\x81\xa6id\xe2\x81\xa9",
                   "\\xe2\\x81\\xa6id\\xe2\\x81\\xa9"},
        // Their neighbours are plain text: U+00A0, U+2027, U+202F, U+2065,
        // U+206A.
        EscapeCase{"\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
                   "\xc2\xa0\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        // The start of one cut off by the end of the text, which the next
        // argument could complete; an unrelated cut character stays.
        EscapeCase{"end \xc2", "end \\xc2"},
        EscapeCase{"end \xe2\x80", "end \\xe2\\x80"},
        EscapeCase{"end \xe2\x82", "end \xe2\x82"}));

// No format attribute: the cases include %m and a null text on purpose.
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = tarnel::formatLogText(fmt, args);
    va_end(args);
    return out;
}

TEST(FormatLogText, escapesArgumentsAndKeepsTheFormatsOwnText)
{
    // The format's newlines are the message's own.
    EXPECT_EQ(
        format("%s  manual set pwm : rate %s\n\n", "fan1", "30\nrm -rf /x"),
        "fan1  manual set pwm : rate 30\\nrm -rf /x\n\n");
    EXPECT_EQ(format("[%c][%c]", 'a', '\n'), "[a][\\n]");
    // Precision cuts the argument before escaping; width pads the result.
    EXPECT_EQ(format("<%.3s>", "a\nbcd"), "<a\\nb>");
    EXPECT_EQ(format("<%-6s>|<%6s>", "a\tb", "x"), "<a\\tb  >|<     x>");
    EXPECT_EQ(format("<%*.*s>", 5, 1, "\x01zz"), "< \\x01>");
    EXPECT_EQ(format("<%s>", static_cast<const char*>(nullptr)), "<(null)>");
    // Two arguments cannot make a control character between them.
    EXPECT_EQ(format("%s%s|%c%c", "a\xc2", "\x9b[2J", '\xc2', '\x9b'),
              "a\\xc2\x9b[2J|\\xc2\x9b");
    // Every other conversion as printf writes it.
    EXPECT_EQ(format("%d %5u %x %lld %zu %ld %hhd %.2f %% %p", -7, 42u, 255u,
                     -1LL, size_t{9}, 123456789L, 5, 2.5,
                     static_cast<void*>(nullptr)),
              "-7    42 ff -1 9 123456789 5 2.50 % (nil)");
    errno = ENOENT;
    EXPECT_EQ(format("open: %m"), "open: No such file or directory");
}

TEST(EscapeLogTextC, cutsAtAWholeEscapeAndReportsTheFullLength)
{
    char out[8];
    EXPECT_EQ(tarnel_escape_log_text("ab\ncd", out, sizeof(out)), 6u);
    EXPECT_STREQ(out, "ab\\ncd");
    EXPECT_EQ(tarnel_escape_log_text("abcde\x01", out, sizeof(out)), 9u);
    EXPECT_STREQ(out, "abcde");
    EXPECT_EQ(tarnel_escape_log_text("x", nullptr, 0), 1u);
    // The escape of a character is never cut either.
    EXPECT_EQ(tarnel_escape_log_text("abc\xc2\x9b", out, sizeof(out)), 11u);
    EXPECT_STREQ(out, "abc");
}

// Every log path writes an argument's newline as "\n", never a new line;
// so do the lines printed to standard output or standard error.
class LogPaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TARNEL_LOG_CAPTURE", syslog_.path().c_str(), 1);
        setenv("TARNEL_JOURNAL_CAPTURE", journal_.path().c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TARNEL_LOG_CAPTURE");
        unsetenv("TARNEL_JOURNAL_CAPTURE");
    }

    tarnel::test::CaptureFile syslog_;
    tarnel::test::CaptureFile journal_;
    tarnel::test::CaptureFile printed_;
};

TEST_F(LogPaths, noArgumentWritesALineOfItsOwn)
{
    const std::string forged = "x\n<11> forged";
    tarnel_syslog(LOG_LOCAL2 | LOG_INFO, "mode %s\n", forged.c_str());
    tarnel_log_where(LOG_LOCAL0 | LOG_ERR, "f.cpp", 3, "v %s\n",
                     forged.c_str());
    EXPECT_THAT(syslog_.lines(),
                ElementsAre("150 mode x\\n<11> forged",
                            "131 [f.cpp:3] v x\\n<11> forged"));

    using namespace tarnel::logging;
    log<level::ERR>("Bad mode", entry("MODE=%s", forged.c_str()));
    lg2::error("Bad mode {MODE}", "MODE", forged);
    const auto entries = readCapturedEntries(journal_.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].at("MODE"), "x\\n<11> forged");
    EXPECT_EQ(entries[1].at("MESSAGE"), "Bad mode x\\n<11> forged");
    EXPECT_EQ(entries[1].at("MODE"), "x\\n<11> forged");

    // Printed lines: the same text as the syslog path's, in one write.
    std::FILE* out = std::fopen(printed_.path().c_str(), "w");
    ASSERT_NE(out, nullptr);
    const std::string mode = "mode x\\n<11> forged";
    const std::string escape = "[\\x1b] 7";
    EXPECT_EQ(tarnel_print_text(out, "mode %s\n", forged.c_str()),
              static_cast<int>(mode.size() + 1));
    EXPECT_EQ(tarnel_print_text(out, "[%c] %d\n", '\x1b', 7),
              static_cast<int>(escape.size() + 1));
    std::fclose(out);
    EXPECT_THAT(printed_.lines(), ElementsAre(mode, escape));
    EXPECT_EQ(syslog_.lines()[0], "150 " + mode);
}

TEST(PrintText, aStreamThatRefusesTheTextGivesMinusOne)
{
    std::FILE* readOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(tarnel_print_text(readOnly, "%s\n", "x"), -1);
    std::fclose(readOnly);
}

} // namespace
