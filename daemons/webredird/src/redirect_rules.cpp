#include "redirect_rules.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/format.hpp>
#include <cctype>

namespace webredir
{

namespace
{

std::string httpsPort(const std::string& host)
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

std::string httpsLocationFor(const std::string& address)
{
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(address, ec);
    if (ec)
    {
        return address;
    }
    if (parsed.is_v4())
    {
        return httpsPort(address);
    }
    if (address.size() >= 7 && address.compare(0, 7, "::ffff:") == 0)
    {
        return httpsPort(address.substr(7));
    }
    return (boost::format("https://[%1%]:443") %
            address.substr(0, address.find('%')))
        .str();
}

std::optional<std::string> locationForAddress(const std::string& host,
                                              const std::string& local)
{
    if (host.empty())
    {
        return httpsLocationFor(local);
    }
    if (local.find(host) != std::string::npos)
    {
        return httpsLocationFor(host);
    }
    if (host.front() == '[')
    {
        std::string inner =
            host.size() >= 2 ? host.substr(1, host.size() - 2) : "";
        if (local.find(inner) != std::string::npos)
        {
            return httpsPort(host);
        }
    }
    return std::nullopt;
}

std::optional<std::string> locationForHostName(const std::string& host,
                                               const std::string& hostName)
{
    if (lower(host) == lower(hostName))
    {
        return httpsPort(host);
    }
    return std::nullopt;
}

std::optional<std::string> locationFor(const std::string& host,
                                       const std::string& local,
                                       const std::string& hostName)
{
    if (auto location = locationForAddress(host, local))
    {
        return location;
    }
    return locationForHostName(host, hostName);
}

} // namespace webredir
