// One accepted connection: one request read within the deadline, one
// answer, then the send side is shut down.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/multi_buffer.hpp>
#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/message.hpp>
#include <chrono>
#include <memory>
#include <string>

namespace webredir
{

// The whole exchange (read and write) must end within this time.
inline constexpr std::chrono::seconds connectionDeadline{3};

// The text of the socket's local address, or an empty text with `ec` set
// when the socket is no longer connected.
std::string localAddressText(const boost::asio::ip::tcp::socket& socket,
                             boost::system::error_code& ec);

class HttpConnection : public std::enable_shared_from_this<HttpConnection>
{
public:
    explicit HttpConnection(boost::asio::ip::tcp::socket socket);

    // Starts the read and arms the deadline.
    void start();

private:
    void readRequest();
    void buildResponse();
    void writeResponse();
    void onDeadline(const boost::system::error_code& ec);
    void close();

    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_{8192};
    boost::beast::http::request<boost::beast::http::dynamic_body> request_;
    boost::beast::http::response<boost::beast::http::dynamic_body> response_;
    boost::asio::steady_timer deadline_;
};

} // namespace webredir
