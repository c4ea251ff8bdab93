/*
 * Counts accepted but not yet established connections per peer group and in total, handing each an
 * increasing ticket. admit folds the address into its group, refuses a group at its cap, and when
 * the table is full evicts one ticket through forget before admit_new records the newcomer.
 * by_ticket_ and by_peer_ hold the same tickets seen from two sides; forget is the only place
 * entries leave, so both maps stay in step.
 */
#include "core/protocol/connection_limits.h"

#include <algorithm>
#include <tuple>

namespace korvex {

IpAddress peer_group(const IpAddress& peer) {
    const IpAddress canonical = canonical_ip(peer);
    if (canonical.is_v4()) return canonical;
    IpAddress::V6Bytes prefix = canonical.v6_bytes();
    // Keeps the first 8 bytes (the /64 prefix) and zeroes the rest, so 2001:db8:1:2:aaaa::1 and
    // 2001:db8:1:2:bbbb::9 become the same group 2001:db8:1:2::.
    std::fill(prefix.begin() + 8, prefix.end(), std::uint8_t{0});
    return IpAddress::v6(prefix);
}

std::optional<ConnectionTicketId> UnestablishedConnections::admit_new(const IpAddress& group) {
    auto it = by_peer_.find(group);
    // Tickets only grow, so each set's first element is that group's oldest connection.
    if (it != by_peer_.end() && it->second.size() >= kMaxUnestablishedPerPeer) return std::nullopt;
    const ConnectionTicketId ticket = next_ticket_++;
    by_ticket_.emplace(ticket, group);
    by_peer_[group].insert(ticket);
    return ticket;
}

void UnestablishedConnections::forget(ConnectionTicketId ticket) {
    auto it = by_ticket_.find(ticket);
    // An unknown or already forgotten ticket is ignored here, which is what lets release be called
    // after an eviction.
    if (it == by_ticket_.end()) return;
    auto peer = by_peer_.find(it->second);
    peer->second.erase(ticket);
    // Dropping an emptied set keeps the rule that every set in by_peer_ is non-empty, which
    // admit's *tickets.begin() relies on.
    if (peer->second.empty()) by_peer_.erase(peer);
    by_ticket_.erase(it);
}

ConnectionAdmission UnestablishedConnections::admit(const IpAddress& peer) {
    const IpAddress group = peer_group(peer);
    ConnectionAdmission out;
    auto own = by_peer_.find(group);
    // Checked before any eviction, so a group at its cap is refused without ending anyone else's
    // connection.
    if (own != by_peer_.end() && own->second.size() >= kMaxUnestablishedPerPeer) return out;
    if (by_ticket_.size() >= kMaxUnestablished) {
        // Most places first (the newcomer's own group counted with it),
        // then the oldest connection; the newcomer is never the oldest.
        std::optional<std::tuple<std::size_t, ConnectionTicketId>> best;
        for (const auto& [holder, tickets] : by_peer_) {
            // Example: the table is full, A holds 15 places and C holds 10. A newcomer from A
            // counts 16 and evicts A's oldest connection; a newcomer from a new group counts 1, so
            // A's oldest still goes.
            const std::size_t places = tickets.size() + (holder == group ? 1 : 0);
            const ConnectionTicketId oldest = *tickets.begin();
            if (!best || places > std::get<0>(*best) || (places == std::get<0>(*best) && oldest < std::get<1>(*best)))
                best = std::tuple(places, oldest);
        }
        // The table is full here, so by_peer_ has at least one entry and best is set.
        out.evicted = std::get<1>(*best);
        forget(*out.evicted);
    }
    // The group was under its cap before eviction, and eviction can only lower its count, so
    // admit_new returns a ticket on this path.
    out.ticket = admit_new(group);
    return out;
}

void UnestablishedConnections::release(ConnectionTicketId ticket) { forget(ticket); }

std::size_t UnestablishedConnections::of(const IpAddress& peer) const {
    // Folds the address into its group first, so any address inside a /64 reports the whole
    // group's count.
    auto it = by_peer_.find(peer_group(peer));
    return it == by_peer_.end() ? 0 : it->second.size();
}

}  // namespace korvex
