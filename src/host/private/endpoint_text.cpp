/*
 * Turns the shared endpoint snapshot into two display texts, one for LAN and one for Tailscale,
 * each picked from its own address list.
 */
#include "host/private/endpoint_text.h"

#include <vector>

#include "core/reach/endpoints.h"
#include "host/private/host_shared.h"

namespace korvex::host {
namespace {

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

}  // namespace korvex::host
