// The answer bytes built without a field container are those the HTTP
// library's response serializer writes for the same response.
#include "http_answer.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

namespace http = boost::beast::http;

// The response as the server used to build it, serialized by the library.
std::string serialized(unsigned version,
                       const std::optional<std::string>& location)
{
    http::response<http::empty_body> response;
    response.version(version);
    response.keep_alive(false);
    if (location)
    {
        response.result(http::status::temporary_redirect);
        response.set(http::field::location, *location);
    }
    else
    {
        response.result(http::status::not_found);
        response.set(http::field::content_type, "text/plain");
    }
    response.content_length(0);
    std::ostringstream out;
    out << response;
    return out.str();
}

TEST(AnswerText, SameBytesAsTheSerializer)
{
    const std::optional<std::string> locations[] = {
        std::nullopt,
        "https://10.0.0.5:443",
        "https://[fe80::1]:443",
        "10.0",
        " \tpadded\t ",
        "",
        std::string(9000, 'h'),
    };
    for (unsigned version : {1u, 9u, 10u, 11u, 12u, 20u, 99u})
    {
        for (const auto& location : locations)
        {
            EXPECT_EQ(webredir::answerText(version, location),
                      serialized(version, location))
                << "version " << version << ", "
                << location.value_or("404").substr(0, 40);
        }
    }
}

TEST(AnswerText, TheTwoAnswersOfHttp11)
{
    EXPECT_EQ(webredir::answerText(11, "https://10.0.0.5:443"),
              "HTTP/1.1 307 Temporary Redirect\r\nConnection: close\r\n"
              "Location: https://10.0.0.5:443\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(webredir::answerText(11, std::nullopt),
              "HTTP/1.1 404 Not Found\r\nConnection: close\r\n"
              "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n");
}

} // namespace
