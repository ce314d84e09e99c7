// webredird: answers plain HTTP on port 80 (every IPv6 and IPv4 address)
// with a redirect to HTTPS on port 443 of the address the client used.
#include "listener.hpp"
#include "tarnel/log_text.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <exception>

int main()
{
    try
    {
        const auto address = boost::asio::ip::make_address("::");
        boost::asio::io_context io(1);
        webredir::listener server(io,
                                  boost::asio::ip::tcp::endpoint(address, 80));
        server.start_accept();
        io.run();
    }
    catch (const std::exception& e)
    {
        tarnel_print_text(stderr, "Error: %s\n", e.what());
        return 1;
    }
    return 0;
}
