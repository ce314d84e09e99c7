// Bytes from utmp made fit for a D-Bus string.
#include "bus_text.hpp"

#include <gtest/gtest.h>
#include <string>

namespace
{

const std::string fffd = "\xEF\xBF\xBD";

TEST(BusText, InvalidSequencesAreReplacedAndValidOnesKept)
{
    struct Case
    {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"admin", "admin"},
        {"", ""},
        {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},              // two-byte form
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},                // euro sign
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},        // four-byte form
        {"adm\xFF", "adm" + fffd},                       // never a lead byte
        {"\xC3", fffd},                                  // cut at the end
        {"\xC3(", fffd + "("},                           // bad continuation
        {"\xC0\xAF", fffd + fffd},                       // overlong '/'
        {"\xE0\x80\xAF", fffd + fffd + fffd},            // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},            // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd}, // above U+10FFFF
        {std::string("a\0b", 3), "a" + fffd + "b"},      // NUL
        {"\x80x", fffd + "x"},                           // lone continuation
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(shellsess::busText(c.in), c.out) << c.in;
    }
}

} // namespace
