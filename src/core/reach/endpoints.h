#pragma once
// Where the host can be reached: its LAN and Tailscale addresses, the
// Tailscale addresses of the rest of its tailnet and its Tailscale DNS name,
// and the endpoint texts the handshakes, the pairing offer and the
// advertisement hand out.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ports/system_info.h"
#include "core/reach/ip_address.h"

namespace korvex {

struct EndpointSnapshot {
    std::vector<IpAddress> lan_addresses;
    std::vector<IpAddress> tailscale_addresses;
    std::vector<IpAddress> tailscale_peers;         // sorted, without duplicates
    std::optional<std::string> tailscale_dns_name;  // without trailing dots
    // Those of `lan_addresses` that sit on a virtual adapter, sorted.
    std::vector<IpAddress> virtual_lan;
    // The addresses Tailscale's status reports for this node, in its order;
    // empty without a status. Only these make a carrier-grade NAT address
    // the host's own: any hotspot or mobile link may hand out that range.
    std::vector<IpAddress> tailscale_self;

    bool operator==(const EndpointSnapshot&) const = default;
};

// Sorted (IPv4 before IPv6, ascending) and without duplicates.
void sort_unique(std::vector<IpAddress>& addresses);

// The snapshot of a list of interface addresses: only local addresses are
// kept (public ones are never handed out), loopback is dropped, Tailscale
// addresses go to `tailscale_addresses`, IPv6 link-local goes, the rest
// (private, 169.254/16, unique local) are LAN addresses. Both lists sorted,
// without duplicates.
EndpointSnapshot classify_interface_addresses(std::span<const IpAddress> addresses);
// The same, noting which LAN addresses sit on a virtual adapter.
EndpointSnapshot classify_adapter_addresses(std::span<const AdapterAddress> addresses);

// The interfaces' addresses classified; both lists are empty when the
// enumeration fails. Blocking.
EndpointSnapshot collect_local_endpoints(SystemInfo& system);

// "192.168.1.20:49182", "[fd12:3456::7]:49182".
std::string format_endpoint(const IpAddress& address, std::uint16_t port);

// `lanEndpoints` of the handshake replies: every LAN address with the port.
std::vector<std::string> lan_endpoints(const EndpointSnapshot& snapshot, std::uint16_t port);
// `tailscaleEndpoints`: every own Tailscale address with the port, then the
// DNS name with the port when there is one.
std::vector<std::string> tailscale_endpoints(const EndpointSnapshot& snapshot, std::uint16_t port);

// The LAN addresses, best first for a phone on the LAN: link-local
// (169.254/16) only when there is no other, a real adapter's before a
// virtual switch's, IPv4 before IPv6, the home ranges 192.168/16 and 10/8
// before 172.16/12, where virtual switches usually sit; then sorted.
std::vector<IpAddress> preferred_lan_addresses(const EndpointSnapshot& snapshot);
// The own Tailscale addresses, best first: those Tailscale's status reports
// for this node before any other address of its range, IPv4 before IPv6,
// then in list order.
std::vector<IpAddress> preferred_tailscale_addresses(const EndpointSnapshot& snapshot);

// The endpoints a pairing offer names (the URI's lan= and ts=, the
// flyout's and the console's lines): the first preferred address of each
// list with the port; empty when the list is. ts= is always an address,
// never the DNS name, which a phone outside the tailnet cannot resolve.
std::string offer_lan_endpoint(const EndpointSnapshot& snapshot, std::uint16_t port);
std::string offer_tailscale_endpoint(const EndpointSnapshot& snapshot, std::uint16_t port);

// The peer admission rule (is_admitted_peer) with the own Tailscale
// addresses as Tailscale's status reports them.
bool admits_peer(const IpAddress& peer, const std::optional<IpAddress>& arrived_on, const EndpointSnapshot& own);

// The one shared snapshot. Only the discovery task writes it; readers (tray,
// console, handshakes) take copies and never wait for I/O, since the lock is
// held only to compare and copy. Share it through std::shared_ptr.
class SharedEndpointSnapshot {
public:
    SharedEndpointSnapshot() = default;
    explicit SharedEndpointSnapshot(EndpointSnapshot initial) : snapshot_(std::move(initial)) {}
    SharedEndpointSnapshot(const SharedEndpointSnapshot&) = delete;
    SharedEndpointSnapshot& operator=(const SharedEndpointSnapshot&) = delete;

    EndpointSnapshot read() const {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }
    // Replaces the snapshot when any field differs; true when it did.
    bool publish(const EndpointSnapshot& current) {
        std::lock_guard lock(mutex_);
        if (snapshot_ == current) return false;
        snapshot_ = current;
        return true;
    }

private:
    // A plain mutex: it is held only to compare and copy, and the MinGW
    // runtime's reader-writer lock has been seen to deadlock a reader and
    // the writer under load.
    mutable std::mutex mutex_;
    EndpointSnapshot snapshot_;
};

}  // namespace korvex
