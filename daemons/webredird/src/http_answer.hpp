// The bytes of the server's two answers, as the HTTP library's response
// serializer would write them (status line, fields, empty body), built in
// one piece without a field container.
#pragma once

#include <optional>
#include <string>

namespace webredir
{

// "307 Temporary Redirect" to `location`, or "404 Not Found" with
// Content-Type text/plain when there is none; `version` is the request's
// (10 for HTTP/1.0, 11 for HTTP/1.1, 1 to 99). The connection is not kept
// alive: HTTP/1.1 and later get "Connection: close". Content-Length is 0.
std::string answerText(unsigned version,
                       const std::optional<std::string>& location);

} // namespace webredir
