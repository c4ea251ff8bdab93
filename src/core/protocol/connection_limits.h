#pragma once
// Connections that are accepted but not yet established cost a socket and a
// frame's buffer each while a stranger decides how slowly to talk. They are
// counted in total and per peer; one peer beyond its cap is closed at once,
// while a full table makes room: the oldest unestablished connection of the
// peer holding the most places ends, so one machine flooding the table
// cannot keep the user's phone from reconnecting.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/reach/ip_address.h"

namespace korvex {

// A household runs a handful of devices; a client opens one connection at a
// time, established within a round trip or two (a retry may overlap the
// end of its last attempt). Even a dozen devices reconnecting at the same
// moment stay far below these numbers, while a stranger holds at most this
// many sockets, for the ten seconds a handshake may take, and one peer
// takes at most a quarter of the places.
inline constexpr std::size_t kMaxUnestablished = 64;
inline constexpr std::size_t kMaxUnestablishedPerPeer = 16;

// Who counts as one peer: an IPv4 address, or an IPv6 /64 (a machine picks
// any number of addresses inside its prefix, link-local ones included).
// IPv4-mapped addresses count as their IPv4 address.
IpAddress peer_group(const IpAddress& peer);

// Names one admitted connection; never reused.
using ConnectionTicketId = std::uint64_t;

struct ConnectionAdmission {
    // The new connection's ticket; nothing when its peer is at its cap
    // (the caller closes it at once).
    std::optional<ConnectionTicketId> ticket;
    // A connection that lost its place to this one: the caller ends it. Its
    // ticket is already released.
    std::optional<ConnectionTicketId> evicted;
};

class UnestablishedConnections {
public:
    // Admits a connection from `peer`. When the table is full, the oldest
    // connection of the peer that holds the most places, counting the
    // newcomer's, makes room (on a tie, the oldest of those peers'); so a
    // flooder that connects again only replaces its own.
    ConnectionAdmission admit(const IpAddress& peer);
    // Forgets a connection once it is established or gone; a ticket that
    // was evicted or released before is ignored.
    void release(ConnectionTicketId ticket);
    std::size_t total() const { return by_ticket_.size(); }
    // The places `peer`'s group holds.
    std::size_t of(const IpAddress& peer) const;

private:
    std::optional<ConnectionTicketId> admit_new(const IpAddress& group);
    void forget(ConnectionTicketId ticket);

    ConnectionTicketId next_ticket_ = 1;
    std::map<ConnectionTicketId, IpAddress> by_ticket_;   // ascending ids: oldest first
    std::map<IpAddress, std::set<ConnectionTicketId>> by_peer_;  // never an empty set
};

}  // namespace korvex
