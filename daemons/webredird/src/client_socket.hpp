// One accepted, non-blocking TCP socket. It is read and written with plain
// system calls, which fail with would_block when the client is not ready;
// only then does the socket join the event loop, to wait, and it stays
// registered there until it is closed. A client that keeps up thus costs
// no event-loop registration.
#pragma once

#include "event_loop.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <utility>

namespace webredir
{

class ClientSocket
{
public:
    // Takes over `fd`, a non-blocking socket.
    ClientSocket(EventLoop& loop, int fd);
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

    // Has `watcher` called when the socket becomes readable (or the
    // client ends or resets the connection), from now until it is closed;
    // with `writable` also when it becomes writable. False when the event
    // loop refuses the socket.
    bool watch(EventLoop::Watcher& watcher, bool writable = false);

    // Shuts the send direction down; errors are ignored.
    void shutdownSend();

    // Closes the socket, which also ends its registration with the event
    // loop; errors are ignored.
    void close();

private:
    std::size_t receive(void* data, std::size_t size,
                        boost::system::error_code& ec);

    EventLoop& loop_;
    int fd_;
    // The events the socket is registered for (0: not registered).
    std::uint32_t watched_ = 0;
};

} // namespace webredir
