// The Location rules, and the local address of a closed socket (the
// deadline can close it between the read and the answer).
#include "http_connection.hpp"
#include "redirect_rules.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace
{

TEST(RedirectRules, LocationForEachAddressForm)
{
    struct Case
    {
        std::string host;
        std::string local;
        std::optional<std::string> expected;
    };
    // Each row holds the Host header, the socket's local address text and the expected Location.
    // An empty Host takes the local address, with ::ffff: and the %eth0 zone dropped and IPv6
    // bracketed. A Host naming another address, carrying a port, or an unknown name gives nullopt,
    // while "BMC" matches "bmc".
    const Case cases[] = {
        {"", "::ffff:10.0.0.5", "https://10.0.0.5:443"},
        {"10.0.0.5", "::ffff:10.0.0.5", "https://10.0.0.5:443"},
        {"10.0", "::ffff:10.0.0.5", "10.0"},
        {"[fe80::1]", "fe80::1%eth0", "https://[fe80::1]:443"},
        {"", "fe80::1%eth0", "https://[fe80::1]:443"},
        {"", "2001:db8::5", "https://[2001:db8::5]:443"},
        {"[2001:db8::6]", "2001:db8::5", std::nullopt},
        {"[", "::1", "https://[:443"},
        {"10.0.0.5:80", "::ffff:10.0.0.5", std::nullopt},
        {"BMC", "::ffff:10.0.0.5", "https://BMC:443"},
        {"other", "::ffff:10.0.0.5", std::nullopt},
    };
    for (const auto& c : cases)
    {
        // The streamed host and address name the failing row.
        EXPECT_EQ(webredir::location_for(c.host, c.local, "bmc"), c.expected)
            << c.host << " at " << c.local;
    }
}

TEST(RedirectRules, ClosedSocketHasNoLocalAddress)
{
    boost::asio::io_context io;
    // A socket never opened stands for one the deadline closed: the call must set ec and answer an
    // empty text.
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    EXPECT_EQ(webredir::local_address_text(socket, ec), "");
    EXPECT_TRUE(ec);
}

} // namespace
