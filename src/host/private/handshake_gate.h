#pragma once
#include "host/private/guard.h"
// The host's count of connections that are not yet established (the caps
// are the core's), and the ticket one such connection holds.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/protocol/connection_limits.h"

namespace korvex::host {

class HandshakeGate;

// Held by a session from accept until it is established or ends; also
// carries the accept time its handshake deadline counts from. The session
// holds it until after its last use of the socket and releases it before
// the socket closes: the gate may end the connection until then.
class HandshakeTicket {
public:
    HandshakeTicket() = default;
    HandshakeTicket(std::shared_ptr<HandshakeGate> gate, ConnectionTicketId id)
        : gate_(std::move(gate)), id_(id), accepted_at_(std::chrono::steady_clock::now()) {}
    HandshakeTicket(HandshakeTicket&& other) noexcept { *this = std::move(other); }
    HandshakeTicket& operator=(HandshakeTicket&& other) noexcept;
    ~HandshakeTicket() { release(); }

    std::chrono::steady_clock::time_point accepted_at() const { return accepted_at_; }
    void release();

private:
    std::shared_ptr<HandshakeGate> gate_;
    ConnectionTicketId id_ = 0;
    std::chrono::steady_clock::time_point accepted_at_{};
};

class HandshakeGate : public std::enable_shared_from_this<HandshakeGate> {
public:
    // A ticket, or nothing when the peer is at its cap (the caller closes
    // at once). A full table makes room: the connection that loses its
    // place is ended through the `end` it was admitted with, here, under
    // the gate's lock, so it cannot race with that connection's close.
    std::optional<HandshakeTicket> admit(const IpAddress& peer, std::function<void()> end) {
        std::lock_guard lock(mutex_);
        ConnectionAdmission admission = count_.admit(peer);
        if (admission.evicted) {
            if (auto it = enders_.find(*admission.evicted); it != enders_.end()) {
                it->second();
                enders_.erase(it);
            }
        }
        if (!admission.ticket) return std::nullopt;
        enders_.emplace(*admission.ticket, std::move(end));
        return HandshakeTicket(shared_from_this(), *admission.ticket);
    }
    void release(ConnectionTicketId id) {
        std::lock_guard lock(mutex_);
        count_.release(id);
        enders_.erase(id);
    }
    std::size_t unestablished() const {
        std::lock_guard lock(mutex_);
        return count_.total();
    }

private:
    mutable std::mutex mutex_;
    UnestablishedConnections count_;
    std::map<ConnectionTicketId, std::function<void()>> enders_;
};

inline HandshakeTicket& HandshakeTicket::operator=(HandshakeTicket&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::move(other.gate_);
        id_ = other.id_;
        accepted_at_ = other.accepted_at_;
        other.gate_.reset();
    }
    return *this;
}

inline void HandshakeTicket::release() {
    if (gate_) gate_->release(id_);
    gate_.reset();
}

}  // namespace korvex::host
