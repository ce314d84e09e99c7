// The server's two answers, as Beast responses with an empty body.
#pragma once

#include <boost/beast/http/dynamic_body.hpp>
#include <boost/beast/http/message.hpp>
#include <optional>
#include <string>

namespace webredir
{

using response_type =
    boost::beast::http::response<boost::beast::http::dynamic_body>;

// Fills `response` (as constructed: no fields, empty body) for a request of
// HTTP version `version`: the version copied (a request announcing version
// 0, which no status line can carry, is answered as HTTP/1.0), keep-alive
// off ("Connection: close" from HTTP/1.1 on, no field for HTTP/1.0), then
// "307 Temporary Redirect" with `location`, or "404 Not Found" with
// Content-Type "text/plain" when there is none, and Content-Length 0.
void fill_response(response_type& response, unsigned version,
                   const std::optional<std::string>& location);

} // namespace webredir
