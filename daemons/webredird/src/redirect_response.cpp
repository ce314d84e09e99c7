/*
 * Builds the header of both answers on a response the caller constructed; the body stays empty
 * throughout.
 */
#include "redirect_response.hpp"

namespace webredir
{

namespace http = boost::beast::http;

void fill_response(response_type& response, unsigned version,
                   const std::optional<std::string>& location)
{
    response.version(version == 0 ? 10 : version);
    response.keep_alive(false);
    if (location)
    {
        response.result(http::status::temporary_redirect);
        response.set(http::field::location, *location);
    }
    else
    {
        response.result(http::status::not_found);
        response.set(http::field::content_type, "text/plain");
    }
    // Last, after every field is set: with the empty body it adds Content-Length 0.
    response.prepare_payload();
}

} // namespace webredir
