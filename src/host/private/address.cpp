/*
 * Adapts asio socket addresses to the core's IpAddress so the core's reach rules apply to live
 * sockets; a peer's address should be canonicalised first, since to_ip_address keeps a v4-mapped
 * address as IPv6.
 */
#include "host/private/address.h"

namespace korvex::host {

IpAddress to_ip_address(const asio::ip::address& address) {
    if (address.is_v4()) return IpAddress::v4(address.to_v4().to_bytes());
    return IpAddress::v6(address.to_v6().to_bytes());
}

asio::ip::address canonical_address(const asio::ip::address& address) {
    // Only v4-mapped IPv6 changes; native IPv6 and plain IPv4 pass through as they are.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool is_local_peer(const asio::ip::address& address) { return is_local_address(to_ip_address(address)); }

bool admits_connection(const asio::ip::address& peer, const asio::ip::address& arrived_on,
                       const EndpointSnapshot& own) {
    return admits_peer(to_ip_address(peer), to_ip_address(arrived_on), own);
}

}  // namespace korvex::host
