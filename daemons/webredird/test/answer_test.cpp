// The two answers as the response is filled and the HTTP library's
// serializer writes them, for each request version.
#include "redirect_response.hpp"

#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

// The bytes of the response filled for a request of `version`.
std::string answer(unsigned version, const std::optional<std::string>& location)
{
    webredir::response_type response;
    webredir::fill_response(response, version, location);
    std::ostringstream out;
    out << response;
    return out.str();
}

TEST(Answer, StatusLineAndFieldsForEachVersion)
{
    struct Case
    {
        unsigned version;
        std::optional<std::string> location;
        std::string expected;
    };
    const Case cases[] = {
        {11, "https://10.0.0.5:443",
         "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\n"
         "Location: https://10.0.0.5:443\r\nContent-Length: 0\r\n\r\n"},
        {11, std::nullopt,
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\n"
         "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n"},
        {10, "https://[fe80::1]:443",
         "HTTP/1.0 307 Temporary Redirect\r\n"
         "Location: https://[fe80::1]:443\r\nContent-Length: 0\r\n\r\n"},
        {10, std::nullopt,
         "HTTP/1.0 404 Not Found\r\n"
         "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n"},
        // No status line carries version 0: answered as HTTP/1.0.
        {0, "10.0",
         "HTTP/1.0 307 Temporary Redirect\r\n"
         "Location: 10.0\r\nContent-Length: 0\r\n\r\n"},
        {1, std::nullopt,
         "HTTP/0.1 404 Not Found\r\n"
         "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n"},
        {99, "https://BMC:443",
         "HTTP/9.9 307 Temporary Redirect\r\nConnection: close\r\n"
         "Location: https://BMC:443\r\nContent-Length: 0\r\n\r\n"},
        // A Host value as long as the parser lets through is carried whole.
        {11, std::string(8000, 'h'),
         "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\n"
         "Location: " +
             std::string(8000, 'h') + "\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(answer(c.version, c.location), c.expected)
            << "version " << c.version << ", "
            << c.location.value_or("404").substr(0, 40);
    }
}

} // namespace
