#include "host/private/session.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/protocol/handshake.h"
#include "core/protocol/input_event.h"
#include "core/protocol/messages.h"
#include "host/private/address.h"
#include "host/private/host_shared.h"
#include "core/ports/clock.h"
#include "core/ports/random_source.h"

namespace korvex::host {

bool SessionChannel::push(SessionCommand command) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(command));
    }
    asio::post(executor_, wake_);
    return true;
}

std::optional<SessionCommand> SessionChannel::pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    SessionCommand command = std::move(queue_.front());
    queue_.pop_front();
    return command;
}

bool SessionChannel::has_pending() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
}

void SessionChannel::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

Status remove_client(HostShared& host, LockedCore& locked, const std::string& client_id) {
    const bool removed = erase_client_records(locked.core.store, client_id) > 0;
    Status saved = removed ? host.store_writer().save_now(locked.core.store) : Status{};
    end_sessions_of(locked, client_id, SessionEnd::RemovedByUser);
    // The list the user sees is the one in memory, saved or not.
    if (removed) locked.core.queue(HostEvent::Kind::PairedListChanged);
    if (!saved) return fail("The device was disconnected, but the list of paired devices could not be saved (" +
                            saved.error().text + "); it will be back after the host restarts.");
    return {};
}

void end_sessions_of(LockedCore& locked, const std::string& client_id, SessionEnd how) {
    const auto kind = how == SessionEnd::RemovedByUser ? SessionCommand::Kind::RemovedByUser : SessionCommand::Kind::Replaced;
    for (auto it = locked.sessions.begin(); it != locked.sessions.end();) {
        if (it->second.client_id != client_id) {
            ++it;
            continue;
        }
        it->second.channel->push({kind, MessageType::SessionClosed, {}});
        // No input of a removed device is taken from here on, whether it
        // comes over TCP or UDP before its session has ended; this also
        // releases what it held if it was the owner.
        locked.input.remove_client(it->first);
        it = locked.sessions.erase(it);
    }
}

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

using SteadyClock = std::chrono::steady_clock;

constexpr auto kReadTimeout = 10s;
// From accept to established, however the bytes trickle in.
constexpr auto kHandshakeDeadline = 10s;
// A peer that stops reading must not hold a session for ever.
constexpr auto kWriteTimeout = 10s;
constexpr std::size_t kReadSize = 8192;
// Handshake bodies up to this size are stepped on the session's own thread.
constexpr std::size_t kStepHereBytes = 2048;

// Owned by its coroutine and, while one is pending, by its deadline
// handler; both run on the session's strand, so its members need no lock.
//
// A frame is read, opened and dispatched on the thread that saw it arrive:
// the only operation the session waits on is the read itself (the reactor
// completes it inline), and the time limits and commands interrupt that read
// from handlers of their own instead of racing it in a combined wait, whose
// cancelled half would hand every frame to another thread.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, asio::any_io_executor work, std::shared_ptr<HostShared> host, HandshakeTicket ticket)
        : socket_(std::move(socket)),
          work_(std::move(work)),
          host_(std::move(host)),
          ticket_(std::move(ticket)),
          handshake_deadline_(ticket_.accepted_at() + kHandshakeDeadline),
          write_timer_(socket_.get_executor()),
          deadline_timer_(socket_.get_executor()) {}

    asio::awaitable<void> run() {
        channel_ = std::make_shared<SessionChannel>(socket_.get_executor(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->interrupt_read();
        });
        std::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        auto remote = socket_.remote_endpoint(ec);
        if (!ec) {
            peer_ip_ = canonical_address(remote.address());
            peer_text_ = peer_ip_.to_string();
            socket_.non_blocking(true, ec);
            if (!ec) co_await loop();
        }
        co_await finish();
    }

private:
    // Bytes are due within kReadTimeout of the last ones, and the handshake
    // must be done by its deadline.
    SteadyClock::time_point deadline() const {
        const auto quiet = last_read_ + kReadTimeout;
        return crypto_ ? quiet : std::min(quiet, handshake_deadline_);
    }

    // Interrupts a pending read once the deadline has passed; reads push the
    // deadline on without touching the timer, which re-arms itself.
    void watch_deadline() {
        deadline_timer_.expires_at(deadline());
        deadline_timer_.async_wait([self = shared_from_this()](std::error_code ec) {
            if (ec || self->ended_) return;
            if (SteadyClock::now() < self->deadline()) return self->watch_deadline();
            self->interrupt_read();
        });
    }

    // Only the read: a write in progress has its own time limit.
    void interrupt_read() {
        if (!reading_) return;
        std::error_code ec;
        socket_.cancel(ec);
    }

    asio::awaitable<void> loop() {
        last_read_ = SteadyClock::now();
        watch_deadline();
        bool drained = true;
        for (;;) {
            if (SteadyClock::now() >= deadline()) co_return;
            // One command, then one read: neither starves the other.
            if (channel_->has_pending() && !co_await handle_command()) co_return;
            std::error_code ec;
            std::size_t n = 0;
            if (!drained) {
                // The last read filled the buffer: more is likely waiting.
                n = socket_.read_some(asio::buffer(read_buffer_), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    drained = true;
                    continue;
                }
            } else {
                // A read, not a readiness wait: its first attempt is made as it
                // is registered, so bytes that came after the last attempt are
                // never left waiting for the next ones. A command or the
                // deadline cancels it before it has taken anything.
                reading_ = true;
                auto [read_ec, got] = co_await socket_.async_read_some(
                    asio::buffer(read_buffer_), asio::experimental::as_tuple(asio::use_awaitable));
                reading_ = false;
                if (read_ec == asio::error::operation_aborted) continue;
                ec = read_ec;
                n = got;
            }
            if (ec || n == 0) co_return;
            last_read_ = SteadyClock::now();
            drained = n < read_buffer_.size();
            if (!co_await process(n)) co_return;
        }
    }

    asio::awaitable<bool> handle_command() {
        auto command = channel_->pop();
        if (!command) co_return true;
        if (command->kind == SessionCommand::Kind::RemovedByUser) {
            co_await write_frame(MessageType::SessionClosed, encode_reason(reason::kRemovedByUser));
            co_return false;
        }
        if (command->kind == SessionCommand::Kind::Replaced) co_return false;
        co_return co_await write_frame(command->type, command->body);
    }

    // The `n` bytes just read: every whole frame among them is handled.
    asio::awaitable<bool> process(std::size_t n) {
        receive_buffer_.insert(receive_buffer_.end(), read_buffer_.begin(), read_buffer_.begin() + static_cast<std::ptrdiff_t>(n));
        for (;;) {
            // Before establishment nothing valid is larger than a handshake
            // body: a longer length field closes at once, unread.
            FrameDecode decoded = try_decode_frame(receive_buffer_, crypto_ ? kMaxFrameLength : kMaxHandshakeFrameLength);
            if (decoded.status == FrameDecode::Status::NeedMore) co_return true;
            if (decoded.status == FrameDecode::Status::Fatal) co_return false;
            bool go_on = crypto_ ? co_await handle_established(decoded.frame) : co_await handle_handshake(decoded.frame);
            if (!go_on) co_return false;
        }
    }

    asio::awaitable<bool> handle_handshake(const Frame& frame) {
        // A body larger than any a client sends in earnest is stepped on a
        // worker (the coroutine waits, so this session's state is left
        // alone meanwhile): decoding a stranger's costliest body must not
        // hold up the thread that carries every session's input. The usual
        // step is done here, where a hop to a worker and back would cost
        // more than it saves.
        HandshakeOutcome outcome;
        if (frame.body.size() <= kStepHereBytes) {
            outcome = handshake_step(frame);
        } else {
            outcome = co_await asio::co_spawn(
                work_, [&]() -> asio::awaitable<HandshakeOutcome> { co_return handshake_step(frame); },
                asio::use_awaitable);
        }
        using Kind = HandshakeOutcome::Kind;
        if (outcome.kind == Kind::Close) co_return false;
        for (const auto& out : outcome.plain) {
            if (!co_await write_frame(out.type, out.body)) co_return false;
        }
        if (outcome.kind == Kind::ReplyAndClose) co_return false;
        if (outcome.kind == Kind::Established) {
            crypto_.emplace(outcome.session_key, Side::Host);
            ticket_.release();
            host_->wake_watchdog();
            // A failed write ends the session through the usual clean-up.
            for (const auto& out : outcome.encrypted) {
                if (!co_await write_frame(out.type, out.body)) co_return false;
            }
        }
        co_return true;
    }

    HandshakeOutcome handshake_step(const Frame& frame) {
        const EndpointSnapshot snapshot = host_->endpoints().read();
        const auto lan = lan_endpoints(snapshot, host_->tcp_port());
        const auto tailscale = tailscale_endpoints(snapshot, host_->tcp_port());
        std::uint64_t now = host_->services().clock.unix_now();
        // Decoded before the lock, as are an authentication's signatures
        // and key agreement.
        HandshakeMessage message = decode_handshake_frame(frame.type, frame.body);
        const HandshakePrework prework = prepare_handshake_step(handshake_, message);
        // Asked per handshake (the battery may be unknown just after logon);
        // held here because the context only views it.
        const std::string device_type = host_->device_type();
        const HandshakeContext ctx{host_->identity(), host_->host_key(), host_->host_name(), host_->udp_port(),
                                   lan, tailscale, device_type, host_->services().rng,
                                   host_->store_writer(), now, host_->os_type()};
        // The session is registered in the same step that makes AuthOk or
        // PairComplete: a datagram the client sends the instant it reads
        // the reply must find it.
        HandshakeOutcome outcome = host_->with_core([&](LockedCore& locked) {
            HandshakeOutcome out =
                handle_handshake_frame(handshake_, std::move(message), prework, locked.core, ctx, peer_text_);
            // The sessions opened with a key a re-pairing replaced end here.
            if (out.replaced_key) end_sessions_of(locked, out.client_id, SessionEnd::Replaced);
            if (out.kind == HandshakeOutcome::Kind::Established) register_client(locked, out);
            return out;
        });
        finish_handshake_step(handshake_, outcome, ctx);
        return outcome;
    }

    void register_client(LockedCore& locked, const HandshakeOutcome& outcome) {
        display_name_ = outcome.display_name;
        client_id_ = locked.core.next_client_id++;
        std::weak_ptr<SessionChannel> channel = channel_;
        ClientInputEntry& input = locked.input.add_client(*client_id_);
        input.outgoing = [channel](std::string body) {
            if (auto live = channel.lock()) live->push({SessionCommand::Kind::SendFrame, MessageType::SasResult, std::move(body)});
        };
        locked.sessions[*client_id_] =
            SessionEntry{outcome.client_id, outcome.display_name, outcome.session_key, peer_ip_, channel_};
        locked.core.queue(HostEvent::Kind::DeviceConnected, outcome.display_name);
    }

    asio::awaitable<bool> handle_established(const Frame& frame) {
        auto plain = open_frame(*crypto_, frame);
        if (!plain) co_return false;
        std::string_view text = as_text(*plain);
        const std::uint64_t id = *client_id_;
        switch (static_cast<MessageType>(frame.type)) {
            case MessageType::Ping: {
                auto ping = decode_ping(text);
                if (!ping) co_return true;
                std::uint64_t now = host_->monotonic_ms();
                host_->with_core([&](LockedCore& locked) { locked.input.note_activity(id, now); });
                co_return co_await write_frame(MessageType::Pong, encode_json(Pong{ping->ts}));
            }
            case MessageType::TextUtf8: {
                auto message = decode_text_utf8(text);
                if (!message) co_return true;
                std::uint64_t now = host_->monotonic_ms();
                host_->with_core([&](LockedCore& locked) {
                    if (still_registered(locked, id)) locked.input.type_text(id, message->text, now);
                });
                co_return true;
            }
            case MessageType::ClipboardSet: {
                auto message = decode_clipboard_set(text);
                if (!message) co_return true;
                std::uint64_t now = host_->monotonic_ms();
                host_->with_core([&](LockedCore& locked) {
                    if (still_registered(locked, id))
                        locked.input.set_clipboard(id, message->text, message->auto_paste, now);
                });
                co_return true;
            }
            case MessageType::InputEvent: {
                auto event = parse_input_event(*plain);
                if (!event) co_return true;
                std::uint64_t now = host_->monotonic_ms();
                host_->with_core([&](LockedCore& locked) { locked.input.dispatch_event(id, *event, now); });
                co_return true;
            }
            default:
                co_return true;
        }
    }

    // A removed client's session may still read a frame before it takes
    // the removal command; text and clipboard would make it the owner again.
    static bool still_registered(LockedCore& locked, std::uint64_t id) { return locked.sessions.contains(id); }

    asio::awaitable<bool> write_frame(MessageType type, std::string_view body) {
        auto frame = encode_frame(type, as_bytes(body), crypto_ ? &*crypto_ : nullptr);
        if (!frame) co_return false;
        // Usually the socket takes it all at once, here on this thread; only
        // a peer that is slow to read makes the session wait.
        std::error_code ec;
        std::size_t written = socket_.write_some(asio::buffer(*frame), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            written = 0;
        } else if (ec) {
            co_return false;
        }
        if (written == frame->size()) co_return true;
        write_timer_.expires_after(kWriteTimeout);
        auto result = co_await (asio::async_write(socket_, asio::buffer(*frame) + written,
                                                  asio::experimental::as_tuple(asio::use_awaitable)) ||
                                write_timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        if (result.index() != 0) co_return false;
        auto [write_ec, n] = std::get<0>(result);
        co_return !write_ec;
    }

    asio::awaitable<void> finish() {
        ended_ = true;
        deadline_timer_.cancel();
        std::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        channel_->close();
        if (client_id_) {
            const std::uint64_t id = *client_id_;
            host_->with_core([&](LockedCore& locked) {
                auto it = locked.sessions.find(id);
                std::string name = it != locked.sessions.end() ? it->second.display_name : display_name_;
                if (it != locked.sessions.end()) locked.sessions.erase(it);
                locked.input.remove_client(id);
                locked.core.queue(HostEvent::Kind::DeviceDisconnected, std::move(name));
            });
        }
        co_return;
    }

    tcp::socket socket_;
    asio::any_io_executor work_;
    std::shared_ptr<HostShared> host_;
    HandshakeTicket ticket_;
    std::chrono::steady_clock::time_point handshake_deadline_;
    std::shared_ptr<SessionChannel> channel_;
    asio::steady_timer write_timer_;
    asio::steady_timer deadline_timer_;
    SteadyClock::time_point last_read_;
    bool reading_ = false;
    bool ended_ = false;

    asio::ip::address peer_ip_;
    std::string peer_text_;
    std::array<std::uint8_t, kReadSize> read_buffer_{};
    Bytes receive_buffer_;
    HandshakeState handshake_;
    std::optional<SessionCrypto> crypto_;
    std::optional<std::uint64_t> client_id_;
    std::string display_name_;
};

}  // namespace

asio::awaitable<void> run_session(tcp::socket socket, asio::any_io_executor work, std::shared_ptr<HostShared> host,
                                  HandshakeTicket ticket) {
    auto session =
        std::make_shared<Session>(std::move(socket), std::move(work), std::move(host), std::move(ticket));
    co_await session->run();
}

}  // namespace korvex::host
