// The table's reply text in-process: user and host bytes that sd-bus would
// refuse become '?', everything it takes is kept.
#include "session_table.hpp"
#include "testbench/testbench.hpp"
#include "utmp_file.hpp"

#include <gtest/gtest.h>
#include <string>

namespace shellsessd_test
{
namespace
{

TEST(SessionInfo, RefusedBytesBecomeQuestionMarks)
{
    struct Case
    {
        std::string user;
        std::string shown;
    };
    const Case cases[] = {
        {"admin", "admin"},
        {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},       // two-byte form
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},         // euro sign
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // four-byte form
        {"adm\xFF", "adm?"},                      // never a lead byte
        {"\xC3", "?"},                            // cut at the end
        {"\xC3(", "?("},                          // bad continuation
        {"\xC0\xAF", "??"},                       // overlong '/'
        {"\xE0\x80\xAF", "???"},                  // overlong
        {"\xED\xA0\x80", "???"},                  // surrogate
        {"\xF4\x90\x80\x80", "????"},             // above U+10FFFF
        {"\x80x", "?x"},                          // lone continuation
        {"\xEF\xBF\xBE", "???"},                  // U+FFFE
        {"\xEF\xB7\x90", "???"},                  // U+FDD0
    };
    testbench::TempDir dir("shellsessd-info");
    std::vector<Record> records;
    int32_t pid = 1000;
    for (const auto& c : cases)
    {
        records.push_back(
            {USER_PROCESS, "pts/" + std::to_string(pid), c.user, c.user, pid});
        ++pid;
    }
    ASSERT_TRUE(writeUtmpFile(dir.path() + "/utmp", records));

    shellsess::SessionTable table(dir.path() + "/utmp");
    table.scan();
    auto info = table.info();
    pid = 1000;
    for (const auto& c : cases)
    {
        auto key = "SSH_" + std::to_string(pid++);
        ASSERT_EQ(info.count(key), 1u) << key;
        EXPECT_EQ(info[key].first, c.shown) << c.user;
        EXPECT_EQ(info[key].second, c.shown) << c.user;
    }
}

// The reply is bounded as a select answer is: a table whose reply would
// pass the limit throws rather than send a message the bus drops the
// daemon for.
TEST(SessionInfo, AReplyOverTheLimitIsRefused)
{
    testbench::TempDir dir("shellsessd-info");
    std::vector<Record> records;
    for (int32_t pid = 2000; pid < 2100; ++pid)
    {
        records.push_back({USER_PROCESS, "pts/" + std::to_string(pid),
                           std::string(32, 'u'), std::string(256, 'h'), pid});
    }
    ASSERT_TRUE(writeUtmpFile(dir.path() + "/utmp", records));
    shellsess::SessionTable table(dir.path() + "/utmp");
    table.scan();

    // 100 entries of 288 bytes of text each, with their framing.
    EXPECT_EQ(table.info(64 * 1024).size(), 100u);
    EXPECT_THROW(table.info(16 * 1024), shellsess::ReplyTooLarge);
    EXPECT_EQ(table.info().size(), 100u);
}

} // namespace
} // namespace shellsessd_test
