/*
 * Chooses where a request goes from its Host field, the local address and the host name: address
 * matches first, and the host name only when they find nothing.
 */
#include "redirect_rules.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/format.hpp>
#include <cctype>

namespace webredir
{

namespace
{

std::string https_port(const std::string& host)
{
    return (boost::format("https://%1%:443") % host).str();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return text;
}

} // namespace

std::string https_location_for(const std::string& address)
{
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(address, ec);
    if (ec)
    {
        return address;
    }
    if (parsed.is_v4())
    {
        return https_port(address);
    }
    if (address.size() >= 7 && address.compare(0, 7, "::ffff:") == 0)
    {
        return https_port(address.substr(7));
    }
    return (boost::format("https://[%1%]:443") %
            address.substr(0, address.find('%')))
        .str();
}

std::optional<std::string> location_for_address(const std::string& host,
                                                const std::string& local)
{
    if (host.empty())
    {
        return https_location_for(local);
    }
    if (local.find(host) != std::string::npos)
    {
        return https_location_for(host);
    }
    if (host.front() == '[')
    {
        // Brackets are stripped for the match only: "[::1]" against local "::1" keeps them in the
        // Location.
        std::string inner =
            host.size() >= 2 ? host.substr(1, host.size() - 2) : "";
        if (local.find(inner) != std::string::npos)
        {
            return https_port(host);
        }
    }
    return std::nullopt;
}

std::optional<std::string> location_for_host_name(const std::string& host,
                                                  const std::string& host_name)
{
    // Case-insensitive; the Location keeps the Host's own case.
    if (lower(host) == lower(host_name))
    {
        return https_port(host);
    }
    return std::nullopt;
}

std::optional<std::string> location_for(const std::string& host,
                                        const std::string& local,
                                        const std::string& host_name)
{
    if (auto location = location_for_address(host, local))
    {
        return location;
    }
    return location_for_host_name(host, host_name);
}

} // namespace webredir
