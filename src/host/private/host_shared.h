#pragma once
#include "host/private/guard.h"
// The one shared host state. Everything mutable sits behind one mutex and is
// reached through `with_core`, which runs one step under the lock, then
// delivers the host events that step queued after unlocking.
#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/protocol/crypto.h"
#include "core/reach/endpoints.h"
#include "core/protocol/frame.h"
#include "core/state/host_core.h"
#include "core/ports/host_os.h"
#include "core/state/identity.h"
#include "core/input/controller.h"
#include "core/pad/engine.h"
#include "host/private/event_hub.h"
#include "host/private/handshake_gate.h"
#include "host/private/store_writer.h"
#include "host/private/wake_signal.h"

namespace korvex {
class Clock;
class FileSystem;
class RandomSource;
}  // namespace korvex

namespace korvex::host {

// What other tasks ask a session to do.
struct SessionCommand {
    // RemovedByUser: SessionClosed "removed_by_user", then the end.
    // Replaced: the end without a word (see end_sessions_of).
    enum class Kind { SendFrame, RemovedByUser, Replaced };
    Kind kind;
    MessageType type = MessageType::SasResult;
    std::string body;
};

// The sending end of a session's unbounded command queue, and its wake-up.
class SessionChannel {
public:
    // `wake` is posted to `executor` (the session's own) after each push.
    SessionChannel(asio::any_io_executor executor, std::function<void()> wake)
        : executor_(std::move(executor)), wake_(std::move(wake)) {}

    // False once the session has ended: the command is discarded.
    bool push(SessionCommand command);
    std::optional<SessionCommand> pop();
    bool has_pending();
    void close();

private:
    std::mutex mutex_;
    std::deque<SessionCommand> queue_;
    bool closed_ = false;
    asio::any_io_executor executor_;
    std::function<void()> wake_;
};

// What an established session adds to the client table, next to the
// controller's input bookkeeping under the same u64 id.
struct SessionEntry {
    std::string client_id;
    std::string display_name;
    SecretKey session_key;
    asio::ip::address peer_ip;
    std::shared_ptr<SessionChannel> channel;
};

// Everything the one lock guards.
struct LockedCore {
    // The engine presses through the controller's own book and is its pad
    // output; neither moves once built.
    LockedCore(InputSink& sink, SasAction& sas) : input(sink, sas), gamepad(input.state()) {
        input.set_pad_output(&gamepad);
    }
    LockedCore(const LockedCore&) = delete;
    LockedCore& operator=(const LockedCore&) = delete;

    HostCore core;
    InputController input;
    GamepadEngine gamepad;
    std::map<std::uint64_t, SessionEntry> sessions;
};

struct HostServices {
    FileSystem& fs;
    RandomSource& rng;
    const Clock& clock;
    InputSink& input_sink;
    SasAction& sas;
    const HostOs& os;
};

class HostShared {
public:
    HostShared(HostServices services, HostIdentity identity, std::string host_name, PairedStore store)
        : services_(services),
          identity_(std::move(identity)),
          host_key_(identity_.seed),
          host_name_(std::move(host_name)),
          store_writer_(services.fs),
          locked_(services.input_sink, services.sas) {
        locked_.core.store = std::move(store);
    }

    const HostServices& services() const { return services_; }
    // Every write of the paired-device store goes through it.
    StoreWriter& store_writer() { return store_writer_; }
    const HostIdentity& identity() const { return identity_; }
    const Key32& host_public() const { return host_key_.public_key(); }
    const SigningKey& host_key() const { return host_key_; }
    const std::string& host_name() const { return host_name_; }
    // Asked at each handshake: a battery unknown just after logon, or a
    // dock, shows at the next one.
    std::string device_type() const { return services_.os.device_type(); }
    // "windows" or "linux", for the handshake replies and the pairing offer.
    std::string_view os_type() const { return services_.os.terms().os_type; }
    std::uint16_t tcp_port() const { return tcp_port_; }
    std::uint16_t udp_port() const { return udp_port_; }
    void set_ports(std::uint16_t tcp, std::uint16_t udp) {
        tcp_port_ = tcp;
        udp_port_ = udp;
    }

    // Where the host is reached; the discovery task publishes, the
    // handshakes, the tray and the console read copies.
    SharedEndpointSnapshot& endpoints() const { return *endpoints_; }
    const std::shared_ptr<SharedEndpointSnapshot>& endpoints_handle() const { return endpoints_; }

    // Where host events and status changes go: the faces subscribe here.
    EventHub& events() const { return *events_; }

    // Runs f(LockedCore&) under the lock, then delivers the events it queued.
    template <typename F>
    auto with_core(F&& f) -> decltype(f(std::declval<LockedCore&>())) {
        std::vector<HostEvent> events;
        struct Deliver {
            HostShared& host;
            std::vector<HostEvent>& events;
            ~Deliver() { host.deliver(events); }
        } deliver{*this, events};
        std::lock_guard lock(mutex_);
        struct Collect {
            LockedCore& locked;
            std::vector<HostEvent>& events;
            ~Collect() { events.swap(locked.core.pending_events); }
        } collect{locked_, events};
        return f(locked_);
    }

    // Connections accepted but not yet established, under their caps.
    HandshakeGate& handshake_gate() const { return *handshake_gate_; }

    // Woken when a client registers: the watchdog sleeps while none is there.
    void set_watchdog_wake(std::shared_ptr<WakeSignal> wake) { watchdog_wake_ = std::move(wake); }
    void wake_watchdog() {
        if (watchdog_wake_) watchdog_wake_->notify();
    }

    std::uint64_t monotonic_ms() const {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }

private:
    void deliver(const std::vector<HostEvent>& events) {
        for (const auto& event : events) events_->deliver(event);
    }

    HostServices services_;
    HostIdentity identity_;
    SigningKey host_key_;
    std::string host_name_;
    std::uint16_t tcp_port_ = 0;
    std::uint16_t udp_port_ = 0;

    std::shared_ptr<SharedEndpointSnapshot> endpoints_ = std::make_shared<SharedEndpointSnapshot>();
    std::shared_ptr<HandshakeGate> handshake_gate_ = std::make_shared<HandshakeGate>();

    std::shared_ptr<EventHub> events_ = std::make_shared<EventHub>();
    std::shared_ptr<WakeSignal> watchdog_wake_;
    StoreWriter store_writer_;

    std::mutex mutex_;
    LockedCore locked_;
};

// Removes a paired client from the store and ends its sessions, inside a
// step that holds the lock: they leave the client table at once and are
// told "removed_by_user". The sessions end even when the store cannot be
// saved; the error says so, and the device comes back at the next start.
Status remove_client(HostShared& host, LockedCore& locked, const std::string& client_id);
// Ends every session of `client_id` inside a step that holds the lock; the
// store is left alone. A removal tells them "removed_by_user"; a re-pairing
// with a new key closes them without a word, since a phone may take that
// reason as "forget this host" and drop the pairing it has just made, while
// every client takes a closed connection as a reason to reconnect.
enum class SessionEnd { RemovedByUser, Replaced };
void end_sessions_of(LockedCore& locked, const std::string& client_id, SessionEnd how);

}  // namespace korvex::host
