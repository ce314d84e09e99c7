// The request body is counted, not kept: its count is the bytes of the body
// the parser read, 0 for a request without one, whatever the memory the
// parser was made in held before.
#include "counted_body.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <string>

namespace
{

namespace http = boost::beast::http;
using ParserType = http::request_parser<webredir::counted_body>;

TEST(CountedBody, CountsTheBytesOfTheBodyRead)
{
    struct Case
    {
        const char* request;
        std::uint64_t count;
    };
    for (const Case& c : {
             Case{"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0},
             Case{"GET / HTTP/1.0\r\n\r\n", 0},
             Case{"HEAD / HTTP/1.1\r\n\r\n", 0},
             Case{"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 0},
             Case{"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 5},
             Case{"PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                  5},
         })
    {
        SCOPED_TRACE(c.request);
        // The parser made in memory that held other bytes before, as a
        // connection's is on a heap that has served others.
        alignas(ParserType) unsigned char storage[sizeof(ParserType)];
        std::memset(storage, 0xA5, sizeof storage);
        auto* parser = new (storage) ParserType;
        boost::system::error_code ec;
        const std::string request = c.request;
        std::size_t read = 0;
        while (!ec && !parser->is_done() && read < request.size())
        {
            read += parser->put(boost::asio::buffer(request) + read, ec);
        }
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_TRUE(parser->is_done());
        EXPECT_EQ(parser->get().body(), c.count);
        parser->~ParserType();
    }
}

} // namespace
