/*
 * Reads, sends and tears down the socket with direct system calls on the descriptor. Calls
 * interrupted by a signal are retried, and EAGAIN is reported as would_block so callers know to
 * wait through asyncWait. Once waiter_ holds the descriptor, close() goes through it.
 */
#include "client_socket.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace webredir
{

namespace
{

// The error of a failed system call: would_block for "not now".
boost::system::error_code lastError()
{
    // Both codes become asio's would_block, the one value callers test before waiting.
    if (errno == EAGAIN || errno == EWOULDBLOCK)
    {
        return boost::asio::error::would_block;
    }
    return {errno, boost::system::system_category()};
}

} // namespace

ClientSocket::ClientSocket(const boost::asio::any_io_executor& executor,
                           const boost::asio::ip::tcp& protocol, int fd) :
    fd_(fd),
    protocol_(protocol), waiter_(executor)
{}

ClientSocket::~ClientSocket()
{
    close();
}

std::size_t ClientSocket::receive(void* data, std::size_t size,
                                  boost::system::error_code& ec)
{
    ec = {};
    for (;;)
    {
        ssize_t n = ::recv(fd_, data, size, 0);
        if (n > 0)
        {
            return static_cast<std::size_t>(n);
        }
        if (n == 0)
        {
            // recv also returns 0 for a zero-size buffer, which is not the client's end of stream.
            if (size > 0)
            {
                ec = boost::asio::error::eof;
            }
            return 0;
        }
        // EINTR means a signal interrupted the call, so it is retried.
        if (errno != EINTR)
        {
            ec = lastError();
            return 0;
        }
    }
}

std::size_t ClientSocket::sendLast(const char* data, std::size_t size,
                                   boost::system::error_code& ec)
{
    ec = {};
    for (;;)
    {
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_MORE);
        if (n >= 0)
        {
            // This may be fewer than size; the rest is for the caller to send later.
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR)
        {
            ec = lastError();
            return 0;
        }
    }
}

void ClientSocket::shutdownSend()
{
    if (fd_ >= 0)
    {
        ::shutdown(fd_, SHUT_WR);
    }
}

void ClientSocket::close()
{
    // Once assigned, waiter_ owns the descriptor, so closing it there avoids a second ::close and
    // aborts a pending wait.
    if (waiter_.is_open())
    {
        boost::system::error_code ignored;
        waiter_.close(ignored);
    }
    else if (fd_ >= 0)
    {
        ::close(fd_);
    }
    // This makes later calls to close() (as from the destructor) and to shutdownSend() do nothing.
    fd_ = -1;
}

} // namespace webredir
