// One accepted, non-blocking TCP socket. It is read and written with plain
// system calls, which fail with would_block when the client is not ready;
// only then does the socket join the event loop, to wait. A client that
// keeps up thus costs no event-loop registration.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <utility>

namespace webredir
{

class ClientSocket
{
public:
    using Wait = boost::asio::ip::tcp::socket::wait_type;

    // Takes over `fd`, a non-blocking socket of `protocol`.
    ClientSocket(const boost::asio::any_io_executor& executor,
                 const boost::asio::ip::tcp& protocol, int fd);
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // The descriptor, -1 once closed.
    int nativeHandle() const
    {
        return fd_;
    }

    // What has arrived, into the first of `buffers`; would_block when
    // nothing has, eof when the client has closed (the SyncReadStream
    // form the HTTP parser reads from).
    template <class MutableBufferSequence>
    // NOLINTNEXTLINE(readability-identifier-naming): SyncReadStream's name
    std::size_t read_some(const MutableBufferSequence& buffers,
                          boost::system::error_code& ec)
    {
        auto first = boost::beast::buffers_front(buffers);
        return receive(first.data(), first.size(), ec);
    }

    template <class MutableBufferSequence>
    // NOLINTNEXTLINE(readability-identifier-naming): SyncReadStream's name
    std::size_t read_some(const MutableBufferSequence& buffers)
    {
        boost::system::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec)
        {
            throw boost::system::system_error(ec, "read_some");
        }
        return n;
    }

    // Sends what the socket takes now of `size` bytes at `data`, the last
    // the connection sends: they are held back (MSG_MORE) until
    // shutdownSend() ends the stream, so that the end of the answer leaves
    // in one segment with the end of the stream. would_block when the
    // socket takes nothing.
    std::size_t sendLast(const char* data, std::size_t size,
                         boost::system::error_code& ec);

    // Calls `handler(error_code)` once the socket is readable or writable
    // (or closed: operation_aborted).
    template <class Handler>
    void asyncWait(Wait what, Handler&& handler)
    {
        if (!waiter_.is_open())
        {
            boost::system::error_code ec;
            waiter_.assign(protocol_, fd_, ec);
            if (ec)
            {
                boost::asio::post(waiter_.get_executor(),
                                  [handler = std::forward<Handler>(handler),
                                   ec]() mutable { handler(ec); });
                return;
            }
        }
        waiter_.async_wait(what, std::forward<Handler>(handler));
    }

    // Shuts the send direction down; errors are ignored.
    void shutdownSend();

    // Closes the socket (a pending wait completes with operation_aborted);
    // errors are ignored.
    void close();

private:
    std::size_t receive(void* data, std::size_t size,
                        boost::system::error_code& ec);

    int fd_;
    boost::asio::ip::tcp protocol_;
    // The same socket as registered with the event loop; open only once
    // the connection has had to wait.
    boost::asio::ip::tcp::socket waiter_;
};

} // namespace webredir
