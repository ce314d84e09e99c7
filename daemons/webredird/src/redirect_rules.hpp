// Where a request is sent: the HTTPS address the client used, or 404 for a
// Host that is not this machine.
#pragma once

#include <optional>
#include <string>

namespace webredir
{

// The Location for an address text: "https://<ipv4>:443" (also for an
// IPv4-mapped IPv6 address), "https://[<ipv6 without scope>]:443"; a text
// that is no address is returned unchanged.
std::string https_location_for(const std::string& address);

// The Location for a request with Host `host` (empty when absent) reaching
// the local address text `local`, or nullopt for 404. `host_name` is the
// BMC's host name.
std::optional<std::string> location_for(const std::string& host,
                                        const std::string& local,
                                        const std::string& host_name);

// The two halves of location_for, so that the host name is only looked up
// when the address rules find nothing: the Location for `host` by the
// local address `local`, and the Location for `host` when it names the
// BMC's host name `host_name`.
std::optional<std::string> location_for_address(const std::string& host,
                                                const std::string& local);
std::optional<std::string> location_for_host_name(const std::string& host,
                                                  const std::string& host_name);

} // namespace webredir
