/*
 * Turns the adapter addresses into an EndpointSnapshot and derives from it the ordered address
 * lists and the host:port texts that are handed out. classify_adapter_addresses filters the
 * addresses and sorts the lists. The preferred_* functions rank copies of those lists without
 * touching the snapshot, and offer_* take the first of each ranking. lan_endpoints and
 * tailscale_endpoints format every entry in the snapshot's stored order.
 */
#include "core/reach/endpoints.h"

#include <algorithm>
#include <tuple>

#include "core/ports/system_info.h"

namespace korvex {

void sort_unique(std::vector<IpAddress>& addresses) {
    // std::unique removes only adjacent duplicates, so the sort must come first.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

namespace {

bool is_link_local(const IpAddress& a) {
    // For IPv4 this tests 169.254/16; for IPv6 it tests fe80::/10, that is 0xFE followed by the
    // two bits 10.
    if (a.is_v4()) return a.v4_bytes()[0] == 169 && a.v4_bytes()[1] == 254;
    return a.v6_bytes()[0] == 0xFE && (a.v6_bytes()[1] & 0xC0) == 0x80;
}

bool contains(const std::vector<IpAddress>& list, const IpAddress& a) {
    return std::find(list.begin(), list.end(), a) != list.end();
}

// The home ranges before 172.16/12, the usual range of virtual switches.
int home_range_rank(const IpAddress& a) {
    // Every IPv6 address ranks 0 here, but the IPv6 flag comes earlier in the ranking tuple, so
    // this value only orders IPv4 addresses among themselves.
    if (!a.is_v4()) return 0;
    const auto b = a.v4_bytes();
    if (b[0] == 192 && b[1] == 168) return 0;
    if (b[0] == 10) return 1;
    return 2;
}

}  // namespace

EndpointSnapshot classify_adapter_addresses(std::span<const AdapterAddress> addresses) {
    EndpointSnapshot out;
    for (const auto& [address, virtual_adapter] : addresses) {
        // Public addresses are dropped before any other test.
        if (!is_local_address(address)) continue;
        if (address.is_v4()) {
            // 127/8 and ::1 pass is_local_address but are never endpoints.
            if (address.v4_bytes()[0] == 127) continue;
        } else {
            const auto& b = address.v6_bytes();
            const bool loopback =
                std::all_of(b.begin(), b.begin() + 15, [](std::uint8_t x) { return x == 0; }) && b[15] == 1;
            if (loopback) continue;
        }
        // The Tailscale test comes before the link-local one, and a Tailscale address never enters
        // virtual_lan, whatever its adapter.
        if (is_tailscale_address(address)) {
            out.tailscale_addresses.push_back(address);
            continue;
        }
        // Link-local needs a zone to be reachable, which an endpoint text cannot carry.
        if (address.is_v6() && is_link_local(address)) continue;
        // What is left is private, 169.254/16, unique local, or an
        // IPv4-mapped address the system reported as IPv6: listed as it is.
        out.lan_addresses.push_back(address);
        // virtual_lan is built as a subset of lan_addresses.
        if (virtual_adapter) out.virtual_lan.push_back(address);
    }
    // Sorting after the loop makes the snapshot independent of enumeration order, so publish's
    // equality test does not report a mere reorder as a change.
    sort_unique(out.lan_addresses);
    sort_unique(out.tailscale_addresses);
    sort_unique(out.virtual_lan);
    return out;
}

EndpointSnapshot classify_interface_addresses(std::span<const IpAddress> addresses) {
    std::vector<AdapterAddress> real;
    // Every address counts as being on a real adapter, so virtual_lan stays empty.
    for (const IpAddress& address : addresses) real.push_back({address, false});
    return classify_adapter_addresses(real);
}

EndpointSnapshot collect_local_endpoints(SystemInfo& system) {
    auto addresses = system.adapter_addresses();
    // A failed enumeration gives an empty snapshot here, whereas run_cycle keeps the last
    // published one.
    if (!addresses) return {};
    return classify_adapter_addresses(*addresses);
}

std::vector<IpAddress> preferred_lan_addresses(const EndpointSnapshot& snapshot) {
    std::vector<IpAddress> out = snapshot.lan_addresses;
    auto rank = [&](const IpAddress& a) {
        return std::tuple(is_link_local(a), contains(snapshot.virtual_lan, a), a.is_v6(), home_range_rank(a));
    };
    std::stable_sort(out.begin(), out.end(), [&](const IpAddress& x, const IpAddress& y) { return rank(x) < rank(y); });
    return out;
}

std::vector<IpAddress> preferred_tailscale_addresses(const EndpointSnapshot& snapshot) {
    std::vector<IpAddress> out = snapshot.tailscale_addresses;
    // Addresses the status reports for this node come first, IPv4 before IPv6 within each group,
    // and equal ranks keep their list order.
    auto rank = [&](const IpAddress& a) { return std::tuple(!contains(snapshot.tailscale_self, a), a.is_v6()); };
    std::stable_sort(out.begin(), out.end(), [&](const IpAddress& x, const IpAddress& y) { return rank(x) < rank(y); });
    return out;
}

std::string offer_lan_endpoint(const EndpointSnapshot& snapshot, std::uint16_t port) {
    const auto list = preferred_lan_addresses(snapshot);
    // An empty list gives an empty string, not an endpoint without an address.
    return list.empty() ? std::string() : format_endpoint(list.front(), port);
}

std::string offer_tailscale_endpoint(const EndpointSnapshot& snapshot, std::uint16_t port) {
    const auto list = preferred_tailscale_addresses(snapshot);
    return list.empty() ? std::string() : format_endpoint(list.front(), port);
}

bool admits_peer(const IpAddress& peer, const std::optional<IpAddress>& arrived_on, const EndpointSnapshot& own) {
    return is_admitted_peer(peer, arrived_on, own.tailscale_self);
}

std::string format_endpoint(const IpAddress& address, std::uint16_t port) {
    if (address.is_v4()) return address.to_string() + ':' + std::to_string(port);
    // Brackets keep the colon before the port from being read as part of the IPv6 address.
    return '[' + address.to_string() + "]:" + std::to_string(port);
}

std::vector<std::string> lan_endpoints(const EndpointSnapshot& snapshot, std::uint16_t port) {
    std::vector<std::string> out;
    out.reserve(snapshot.lan_addresses.size());
    for (const auto& address : snapshot.lan_addresses) out.push_back(format_endpoint(address, port));
    return out;
}

std::vector<std::string> tailscale_endpoints(const EndpointSnapshot& snapshot, std::uint16_t port) {
    std::vector<std::string> out;
    // One extra slot for the DNS name entry.
    out.reserve(snapshot.tailscale_addresses.size() + 1);
    for (const auto& address : snapshot.tailscale_addresses) out.push_back(format_endpoint(address, port));
    // The name goes after every address, unbracketed.
    if (snapshot.tailscale_dns_name) out.push_back(*snapshot.tailscale_dns_name + ':' + std::to_string(port));
    return out;
}

}  // namespace korvex
