// A request body that is read and counted but not kept: the answer never
// depends on it, and bodies kept in memory (up to the parser's 1 MiB for
// each connection) would let clients fill the daemon's memory. The
// parser's body limit applies as to any body.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>

namespace webredir
{

struct counted_body
{
    // The bytes of the body read so far (0 for a request without one).
    using value_type = std::uint64_t;

    // What the HTTP parser hands the body to.
    class reader
    {
    public:
        // Made with the parser, before any request is read: the count is
        // 0 also for a request without a body (for which init() is never
        // called).
        template <bool is_request, class fields>
        reader(boost::beast::http::header<is_request, fields>& /*header*/,
               value_type& count) :
            count(count)
        {
            this->count = 0;
        }

        void init(const boost::optional<std::uint64_t>& /*length*/,
                  boost::system::error_code& ec)
        {
            count = 0;
            ec = {};
        }

        template <class const_buffer_sequence>
        std::size_t put(const const_buffer_sequence& buffers,
                        boost::system::error_code& ec)
        {
            const std::size_t size = boost::asio::buffer_size(buffers);
            count += size;
            ec = {};
            return size;
        }

        void finish(boost::system::error_code& ec)
        {
            ec = {};
        }

    private:
        value_type& count;
    };
};

} // namespace webredir
