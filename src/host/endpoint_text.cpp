/*
 * Turns the host's published endpoint snapshot into the texts the faces show: one summary line for
 * the LAN and one for Tailscale, and the pairing URI built from the endpoints on the host's TCP
 * port.
 */
#include "host/endpoint_text.h"

#include <vector>

#include "core/reach/endpoints.h"
#include "core/protocol/pairing_uri.h"
#include "host/host_shared.h"

namespace korvex::host {
namespace {

// Prefers the first IPv4 address even when IPv6 ones come before it. With only IPv6 the first of
// those is shown, and an empty list gives "Not connected".
std::string summary_text(const std::vector<IpAddress>& addresses) {
    for (const IpAddress& address : addresses)
        if (address.is_v4()) return address.to_string();
    if (!addresses.empty()) return addresses.front().to_string();
    return "Not connected";
}

}  // namespace

EndpointSummary endpoint_summary(const EndpointSnapshot& snapshot) {
    return {summary_text(snapshot.lan_addresses), summary_text(snapshot.tailscale_addresses)};
}

EndpointSummary endpoint_summary(const HostShared& host) { return endpoint_summary(host.endpoints().read()); }

std::string pairing_offer(const HostShared& host, std::string_view code) {
    const EndpointSnapshot snapshot = host.endpoints().read();
    const auto lan = lan_endpoints(snapshot, host.tcp_port());
    const auto tailscale = tailscale_endpoints(snapshot, host.tcp_port());
    return build_pairing_uri(host.identity().host_id, host.host_name(), lan, tailscale, host.host_public(), code,
                             host.os_type());
}

}  // namespace korvex::host
