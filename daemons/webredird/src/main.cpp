// webredird: answers plain HTTP on port 80 (every IPv6 and IPv4 address)
// with a redirect to HTTPS on port 443 of the address the client used.
#include "http_connection.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <iostream>
#include <memory>

namespace
{

using boost::asio::ip::tcp;

// Accepts connections one after the other into one socket object.
class Listener
{
public:
    Listener(boost::asio::io_context& io, const tcp::endpoint& endpoint) :
        acceptor_(io), socket_(io)
    {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(4096);
    }

    void accept()
    {
        acceptor_.async_accept(socket_, [this](boost::system::error_code ec) {
            if (!ec)
            {
                std::make_shared<webredir::HttpConnection>(std::move(socket_))
                    ->start();
            }
            accept();
        });
    }

private:
    tcp::acceptor acceptor_;
    tcp::socket socket_;
};

} // namespace

int main()
{
    try
    {
        boost::asio::io_context io(1);
        Listener listener(
            io, tcp::endpoint(boost::asio::ip::make_address("::"), 80));
        listener.accept();
        io.run();
    }
    catch (const std::exception& e)
    {
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
