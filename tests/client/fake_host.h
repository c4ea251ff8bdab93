/*
 * Runs one asio io_context on a background thread that accepts TCP connections and receives UDP
 * datagrams, while the test thread reads and changes host state through locked accessors. Each
 * accepted socket becomes a shared Session that buffers bytes and decodes frames. It hands
 * unsealed frames to the core handshake until that yields a session key, then opens sealed frames
 * and forwards their contents to the InputController. An established session registers its key,
 * display name and a weak pointer under a number taken from core_.next_client_id, and each
 * datagram is tried against every registered key. Shutdown and client removal run on the io
 * thread, and the test thread waits for them through a promise.
 */
#pragma once
// A small host on 127.0.0.1 for the client's tests: the core handshake
// (handle_handshake_frame), sealed frames, the input controller with a
// recording sink, and a datagram port. It runs on its own thread and serves
// any number of connections; the tests talk to it through the client library
// only, so the client's wire code meets the host's core code.
#include <array>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/protocol/datagram.h"
#include "core/protocol/frame.h"
#include "core/protocol/handshake.h"
#include "core/state/host_core.h"
#include "core/state/identity.h"
#include "core/input/controller.h"
#include "core/protocol/messages.h"
#include "support/fakes.h"
#include "support/input_fakes.h"

namespace korvex::test {

class FakeHost {
public:
    // input_ holds references to sink_ and sas_, which are declared before it and so are already
    // built. The seed is fixed, so the host's public key and store key are the same in every run.
    FakeHost() : tcp_(io_), udp_(io_), input_(sink_, sas_) {
        crypto_init();
        identity_.host_id = "host-7f3a";
        identity_.seed.fill(0x42);
        host_public_ = ed25519_public_key(identity_.seed);
        host_key_.emplace(identity_.seed);
        core_.store.dir = "/data";
        core_.store.path = "/data/paired_devices.json";
        core_.store.store_key = derive_store_key(identity_.seed);
        using asio::ip::make_address;
        // Binding to port 0 lets the OS choose free ports, which port() and udp_port() then
        // report.
        tcp_.open(asio::ip::tcp::v4());
        tcp_.bind({make_address("127.0.0.1"), 0});
        tcp_.listen();
        udp_.open(asio::ip::udp::v4());
        udp_.bind({make_address("127.0.0.1"), 0});
        // Both operations are queued before io_.run starts. Without pending work, run would return
        // at once and the thread would exit.
        accept();
        receive_datagram();
        thread_ = std::thread([this] { io_.run(); });
    }

    // Sockets are closed and sessions ended on the io thread, because asio sockets are not shared
    // across threads here. The destructor waits for that work, then stops the loop and joins the
    // thread.
    ~FakeHost() {
        std::promise<void> closed;
        asio::post(io_, [&] {
            std::error_code ignored;
            tcp_.close(ignored);
            udp_.close(ignored);
            // Sessions are gathered under the lock but ended outside it, because end() takes
            // mutex_ itself and std::mutex is not recursive.
            std::vector<std::shared_ptr<Session>> open;
            {
                std::lock_guard lock(mutex_);
                for (auto& [id, s] : sessions_)
                    if (auto session = s.lock()) open.push_back(session);
            }
            for (auto& session : open) session->end();
            closed.set_value();
        });
        closed.get_future().wait();
        io_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return tcp_.local_endpoint().port(); }
    std::uint16_t udp_port() const { return udp_.local_endpoint().port(); }
    const Key32& host_public() const { return host_public_; }
    const std::string& host_id() const { return identity_.host_id; }
    const std::string host_name = "Test Desk";
    std::vector<std::string> lan = {"127.0.0.1:49182"};

    // Resets failed_attempts together with the code, so each opened code starts with a count of 0.
    std::string open_pairing(const std::string& code) {
        std::lock_guard lock(mutex_);
        core_.pairing.code = code;
        core_.pairing.failed_attempts = 0;
        return code;
    }
    void withdraw_pairing() {
        std::lock_guard lock(mutex_);
        clear_pairing_code(core_);
    }
    std::optional<std::string> active_code() {
        std::lock_guard lock(mutex_);
        return core_.pairing.code;
    }
    std::uint8_t failed_attempts() {
        std::lock_guard lock(mutex_);
        return core_.pairing.failed_attempts;
    }
    std::vector<PairedClientRecord> paired() {
        std::lock_guard lock(mutex_);
        return core_.store.clients;
    }
    std::vector<std::string> sink_log() {
        std::lock_guard lock(mutex_);
        return sink_.log;
    }
    // Unlike sink_log, this clears the log.
    std::vector<std::string> take_sink_log() {
        std::lock_guard lock(mutex_);
        return sink_.take();
    }
    // Session display names of established connections, by u64 id.
    std::map<std::uint64_t, std::string> display_names() {
        std::lock_guard lock(mutex_);
        return display_names_;
    }
    int datagrams_dispatched() {
        std::lock_guard lock(mutex_);
        return datagrams_dispatched_;
    }
    // The next `n` acknowledgements are not sent, as if they were lost.
    void drop_acks(int n) {
        std::lock_guard lock(mutex_);
        acks_to_drop_ = n;
    }
    void set_sas_outcome(SasOutcome outcome) {
        std::lock_guard lock(mutex_);
        sas_.outcome = outcome;
    }

    // Sends SessionClosed "removed_by_user" to every session of the client and
    // closes them, as removal from the host's device list does.
    void remove_client(const std::string& client_id) {
        std::promise<void> done;
        // The record is erased first, so the client cannot authenticate again. Matching sessions
        // are collected under the lock and handled outside it, because close_after_writes can
        // reach end(), which locks mutex_.
        asio::post(io_, [&] {
            {
                std::lock_guard lock(mutex_);
                erase_client_records(core_.store, client_id);
            }
            std::vector<std::shared_ptr<Session>> matching;
            {
                std::lock_guard lock(mutex_);
                for (auto& [id, s] : sessions_)
                    if (auto session = s.lock(); session && session->client_id == client_id)
                        matching.push_back(session);
            }
            for (auto& session : matching) {
                session->send(MessageType::SessionClosed, encode_reason(reason::kRemovedByUser), true);
                // The session closes only after its write queue drains, so the SessionClosed frame
                // reaches the client first.
                session->close_after_writes();
            }
            done.set_value();
        });
        // Blocks the test thread until the io thread has queued the notices.
        done.get_future().wait();
    }

private:
    // Every method runs on the io thread. Pending async handlers hold shared_from_this, which
    // keeps a session alive between reads and writes. The host keeps only weak pointers, so a
    // session is freed once its last handler finishes.
    struct Session : std::enable_shared_from_this<Session> {
        Session(FakeHost& h, asio::ip::tcp::socket s) : host(h), socket(std::move(s)) {}
        FakeHost& host;
        asio::ip::tcp::socket socket;
        // Holds received bytes until they form whole frames. A frame can span several reads.
        Bytes inbox;
        std::array<std::uint8_t, 4096> chunk{};
        HandshakeState handshake;
        std::unique_ptr<SessionCrypto> crypto;
        // Stays 0 until the handshake completes. end() uses that to skip unregistering sessions
        // that never got a number.
        std::uint64_t number = 0;
        std::string client_id;
        std::deque<Bytes> writes;
        // Only one async_write runs at a time.
        bool writing = false;
        // Once set, reading stops and the session ends when the write queue empties.
        bool closing = false;
        bool ended = false;

        void read() {
            socket.async_read_some(asio::buffer(chunk), [self = shared_from_this()](std::error_code ec, std::size_t n) {
                // Any read error, including the peer closing, ends the session.
                if (ec) return self->end();
                self->inbox.insert(self->inbox.end(), self->chunk.begin(), self->chunk.begin() + static_cast<long>(n));
                self->process();
                // No new read is queued after the session ends or starts closing.
                if (!self->ended && !self->closing) self->read();
            });
        }

        void process() {
            // Decodes as many whole frames as the inbox holds. NeedMore waits for the next read,
            // and a Fatal decode ends the session.
            while (!ended && !closing) {
                FrameDecode d = try_decode_frame(inbox);
                if (d.status == FrameDecode::Status::NeedMore) return;
                if (d.status == FrameDecode::Status::Fatal) return end();
                handle(d.frame);
            }
        }

        void handle(const Frame& frame) {
            // Until crypto exists, every frame belongs to the handshake.
            if (!crypto) return handshake_step(frame);
            auto plain = open_frame(*crypto, frame);
            // A frame that fails to open, such as one with a replayed counter, ends the session.
            if (!plain) return end();
            // Held while the controller runs, so the test thread's accessors never see a
            // half-applied event. Malformed bodies and unknown types are ignored.
            std::lock_guard lock(host.mutex_);
            auto now = now_ms();
            switch (static_cast<MessageType>(frame.type)) {
                case MessageType::Ping:
                    if (auto ping = decode_ping(as_text(*plain)))
                        send(MessageType::Pong, encode_json(Pong{ping->ts}), true);
                    break;
                case MessageType::TextUtf8:
                    if (auto text = decode_text_utf8(as_text(*plain))) host.input_.type_text(number, text->text, now);
                    break;
                case MessageType::ClipboardSet:
                    if (auto clip = decode_clipboard_set(as_text(*plain)))
                        host.input_.set_clipboard(number, clip->text, clip->auto_paste, now);
                    break;
                case MessageType::InputEvent:
                    if (auto event = parse_input_event(*plain)) host.input_.dispatch_event(number, *event, now);
                    break;
                default:
                    break;
            }
        }

        void handshake_step(const Frame& frame) {
            HandshakeOutcome out;
            {
                // The core handshake reads and changes host state, so it runs under the lock.
                std::lock_guard lock(host.mutex_);
                HandshakeContext ctx{host.identity_, *host.host_key_, host.host_name, host.udp_port(), host.lan,
                                     host.ts_,       "desktop",         host.rng_,      host.saver_,     1700000000};
                out = handle_handshake_frame(handshake, frame.type, frame.body, host.core_, ctx, "127.0.0.1");
            }
            // Plain replies go first and unsealed, before any decision to close.
            for (const auto& f : out.plain) send(f.type, f.body, false);
            using Kind = HandshakeOutcome::Kind;
            if (out.kind == Kind::Close) return end();
            // ReplyAndClose lets the plain replies finish writing before the socket closes.
            if (out.kind == Kind::ReplyAndClose) return close_after_writes();
            if (out.kind != Kind::Established) return;
            // Must be set before the encrypted replies, because send seals with crypto.get().
            crypto = std::make_unique<SessionCrypto>(out.session_key, Side::Host);
            for (const auto& f : out.encrypted) send(f.type, f.body, true);
            client_id = out.client_id;
            std::lock_guard lock(host.mutex_);
            // Numbers from next_client_id only increase, so maps keyed by them iterate in
            // connection order.
            number = host.core_.next_client_id++;
            host.keys_[number] = out.session_key;
            host.display_names_[number] = out.display_name;
            host.sessions_[number] = weak_from_this();
            // The Ctrl+Alt+Del reply comes back on this session's thread, inside dispatch.
            host.input_.add_client(number).outgoing = [weak = weak_from_this()](std::string body) {
                if (auto self = weak.lock()) self->send(MessageType::SasResult, body, true);
            };
        }

        void send(MessageType type, std::string_view body, bool sealed) {
            if (ended) return;
            // Passing nullptr sends the frame unsealed. A frame that fails to encode, such as an
            // oversized one, is dropped without notice.
            auto bytes = encode_frame(type, as_bytes(body), sealed ? crypto.get() : nullptr);
            if (!bytes) return;
            writes.push_back(std::move(*bytes));
            pump();
        }

        // The front element stays in the deque until its write completes. deque::push_back keeps
        // references to existing elements valid, so the buffer stays valid while new frames are
        // queued.
        void pump() {
            if (writing || ended) return;
            if (writes.empty()) {
                if (closing) end();
                return;
            }
            writing = true;
            asio::async_write(socket, asio::buffer(writes.front()),
                              [self = shared_from_this()](std::error_code ec, std::size_t) {
                                  self->writing = false;
                                  // Popped only after completion. A write error then ends the
                                  // session.
                                  self->writes.pop_front();
                                  if (ec) return self->end();
                                  self->pump();
                              });
        }

        void close_after_writes() {
            closing = true;
            pump();
        }

        void end() {
            // Returns at once if the session already ended, so end() can be reached from several
            // paths. Shutdown and close errors are ignored.
            if (ended) return;
            ended = true;
            std::error_code ignored;
            socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
            // display_names_ is not erased here, so display_names() still lists ended sessions.
            if (number != 0) {
                std::lock_guard lock(host.mutex_);
                host.input_.remove_client(number);
                host.keys_.erase(number);
                host.sessions_.erase(number);
            }
        }
    };

    // Steady-clock milliseconds, used as the time passed to the controller.
    static std::uint64_t now_ms() {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }

    void accept() {
        // An error, such as the acceptor closing, stops the accept loop. Otherwise the new session
        // keeps itself alive through its own read, and another accept is queued.
        tcp_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            auto session = std::make_shared<Session>(*this, std::move(socket));
            session->read();
            accept();
        });
    }

    void receive_datagram() {
        udp_.async_receive_from(asio::buffer(datagram_), datagram_from_, [this](std::error_code ec, std::size_t n) {
            // Cancellation or a closed socket stops the receive loop. Other errors skip that
            // datagram but keep receiving.
            if (ec == asio::error::operation_aborted || !udp_.is_open()) return;
            if (!ec) handle_datagram(ByteView(datagram_.data(), n));
            receive_datagram();
        });
    }

    // Runs inside the receive handler before the next receive is queued, so the shared buffer and
    // datagram_from_ still describe this datagram.
    void handle_datagram(ByteView bytes) {
        std::optional<DatagramAck> ack;
        {
            std::lock_guard lock(mutex_);
            // The first key that opens the datagram wins, and dispatch stops there. A datagram
            // that opens under no key is neither dispatched nor acknowledged.
            for (const auto& [number, key] : keys_) {
                auto event = open_input_datagram(key, bytes);
                if (!event) continue;
                input_.dispatch_event(number, *event, now_ms());
                ++datagrams_dispatched_;
                if (event->flags & kDatagramAckRequested) {
                    // A requested acknowledgement is skipped while acks_to_drop_ is above 0, and
                    // each skip lowers it by one. drop_acks(2) therefore silences exactly the next
                    // two.
                    if (acks_to_drop_ > 0)
                        --acks_to_drop_;
                    else
                        ack = build_datagram_ack(key, event->seq);
                }
                break;
            }
        }
        // The acknowledgement is sent outside the lock, to the address the datagram came from.
        if (ack) {
            std::error_code ignored;
            udp_.send_to(asio::buffer(*ack), datagram_from_, 0, ignored);
        }
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor tcp_;
    asio::ip::udp::socket udp_;
    std::array<std::uint8_t, 2048> datagram_{};
    asio::ip::udp::endpoint datagram_from_;
    std::thread thread_;

    std::mutex mutex_;  // guards everything below against the test thread
    HostIdentity identity_;
    Key32 host_public_{};
    std::optional<SigningKey> host_key_;
    std::vector<std::string> ts_;
    HostCore core_;
    MemoryFileSystem fs_;
    DirectStoreSaver saver_{fs_};
    CountingRandom rng_{0x80};
    RecordingSink sink_;
    FakeSas sas_;
    InputController input_;
    std::map<std::uint64_t, Key32> keys_;
    std::map<std::uint64_t, std::string> display_names_;
    std::map<std::uint64_t, std::weak_ptr<Session>> sessions_;
    int datagrams_dispatched_ = 0;
    int acks_to_drop_ = 0;
};

}  // namespace korvex::test
