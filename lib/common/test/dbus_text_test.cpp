// D-Bus-safe text: which characters sd-bus takes, the '?' replacement and
// the field copy, each checked against sd-bus itself where it refuses.
#include "tarnel/dbus_text.h"
#include "tarnel/sdbus_handles.hpp"

#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace
{

struct TextCase
{
    const char* what;
    std::string text;
    std::string safe;
};

class DbusTextTable : public ::testing::TestWithParam<TextCase>
{};

// True when sd-bus puts `text` into a message as a string (on a bus
// started over one end of a socket pair, which no message leaves).
bool sdBusTakes(const std::string& text)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
    {
        return false;
    }
    sd_bus* rawBus = nullptr;
    int r = sd_bus_new(&rawBus);
    tarnel::sd::BusPtr bus(rawBus);
    if (r >= 0)
    {
        r = sd_bus_set_fd(bus.get(), fds[0], fds[0]);
    }
    if (r >= 0)
    {
        r = sd_bus_start(bus.get());
    }
    sd_bus_message* rawMessage = nullptr;
    if (r >= 0)
    {
        r = sd_bus_message_new_signal(bus.get(), &rawMessage, "/a", "a.b", "c");
    }
    tarnel::sd::MessagePtr m(rawMessage);
    if (r >= 0)
    {
        r = sd_bus_message_append(m.get(), "s", text.c_str());
    }
    // The peer end goes first: closing the bus flushes it, which would
    // otherwise wait for the handshake no one answers.
    close(fds[1]);
    return r >= 0;
}

TEST_P(DbusTextTable, refusedBytesBecomeQuestionMarks)
{
    const auto& c = GetParam();
    EXPECT_EQ(tarnel::dbusSafeText(c.text), c.safe) << c.what;
    EXPECT_TRUE(sdBusTakes(tarnel::dbusSafeText(c.text))) << c.what;
    EXPECT_EQ(sdBusTakes(c.text), c.text == c.safe) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DbusTextTable,
    ::testing::Values(TextCase{"ascii", "AB-FSF059-01", "AB-FSF059-01"},
                      TextCase{"two, three and four bytes",
                               "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80",
                               "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80"},
                      TextCase{"last character", "\xf4\x8f\xbf\xbd",
                               "\xf4\x8f\xbf\xbd"},
                      TextCase{"U+FFFE",
                               "A\xef\xbf\xbe"
                               "B",
                               "A???B"},
                      TextCase{"U+FFFF", "\xef\xbf\xbf", "???"},
                      TextCase{"U+FDD0", "\xef\xb7\x90", "???"},
                      TextCase{"U+FDEF", "\xef\xb7\xaf", "???"},
                      TextCase{"U+1FFFE", "\xf0\x9f\xbf\xbe", "????"},
                      TextCase{"surrogate", "\xed\xa0\x80", "???"},
                      TextCase{"overlong", "\xc0\xaf", "??"},
                      TextCase{"above U+10FFFF", "\xf4\x90\x80\x80", "????"},
                      TextCase{"lone continuation and 0xFF",
                               "A\xc3\x28\xff"
                               "B",
                               "A?(?B"},
                      TextCase{"cut short", "ok\xe2\x82", "ok??"}));

TEST(CopyTextField, cutsAtACharacterBoundary)
{
    char field[6];
    // "ab" + "€" (3 bytes) fits 5; "ab€" + "ä" does not: cut before "ä".
    const std::string text = "ab\xe2\x82\xac\xc3\xa4";
    EXPECT_EQ(
        tarnel_copy_text_field(field, sizeof(field), text.data(), text.size()),
        5u);
    EXPECT_STREQ(field, "ab\xe2\x82\xac");
    char small[5];
    EXPECT_EQ(
        tarnel_copy_text_field(small, sizeof(small), text.data(), text.size()),
        2u);
    EXPECT_STREQ(small, "ab");
    // The length bounds the source; bytes that fit are copied as they are.
    EXPECT_EQ(tarnel_copy_text_field(small, sizeof(small),
                                     "\xff\xfe"
                                     "xyz",
                                     3),
              3u);
    EXPECT_STREQ(small, "\xff\xfe"
                        "x");
    EXPECT_EQ(tarnel_copy_text_field(small, 0, "x", 1), 0u);
}

} // namespace
