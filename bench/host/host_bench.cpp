// The host's network path on loopback, each figure next to a bare baseline
// measured in the same run on the same machine:
//   (a) datagram input events per second through the whole host, against
//       receive + AEAD open of the same datagrams on a plain socket;
//   (b) one-way latency from the client's send to the sink call, against a
//       plain UDP send/receive pair;
//   (c) authentication handshakes per second, against the crypto of both
//       sides of a handshake alone;
//   (e) one client's latency, its events 200 us apart, while another
//       authenticates as fast as it can, against its latency on an idle host;
//   (g) one client's latency while strangers keep sending the largest
//       handshake body a connection may send before it authenticates (deeply
//       nested JSON, decoded before the host lock is taken), against the
//       same decoding done under the lock and against an idle host, with
//       the time one such decode takes;
//   (d) resident memory of an idle korvex-host process and per idle
//       connection;
//   (f) with DISPLAY set (Xvfb): XTest events per second the Linux sink
//       sustains, and (b)'s send-to-sink p99 with the XTest sink against the
//       counting sink in the same run;
//   (j) with a session bus whose portal allows remote control: events per
//       second through the portal sink, each batch waited for until the bus
//       thread has sent it;
//   (i) one client's latency while strangers send valid PairRequests with a
//       pairing code open (each answered with a fresh key pair and a
//       signature), against the idle figure;
//   (h) one event at a time, 200 us apart, as a datagram and as a sealed
//       frame on the session's connection: send-to-sink latency, and the
//       host's CPU time and thread switches per 1,000 events (the process's
//       figures less the sending thread's own).
// A program that prints figures; it judges nothing.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "client/config.h"
#include "client/connection.h"
#include "client/datagram_sender.h"
#include "client/events.h"
#include "core/ports/host_os.h"
#include "core/protocol/crypto.h"
#include "core/protocol/datagram.h"
#include "core/protocol/frame.h"
#include "core/protocol/handshake.h"
#include "core/protocol/messages.h"
#include "host/host.h"
#include "host/testing/probe.h"
#include "core/ports/clock.h"
#include "core/ports/environment.h"
#include "core/ports/file_system.h"
#include "core/ports/random_source.h"
#include "core/ports/sas_action.h"
#include "core/ports/secret_protector.h"
#include "core/ports/system_info.h"
#include "core/ports/tailscale_client.h"
#include "platform/linux/portal_sink.h"
#include "platform/linux/xtest_sink.h"

namespace korvex::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Counts key injections and stamps the last one; injects nothing, or hands
// the key to `inner` first (the XTest sink) so the stamp follows its work.
class StampingSink final : public InputSink {
public:
    explicit StampingSink(InputSink* inner = nullptr) : inner_(inner) {}
    std::atomic<std::uint64_t> keys{0};
    std::atomic<std::int64_t> last_ns{0};
    void key(KeyCode code, bool down) override {
        if (inner_) inner_->key(code, down);
        last_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        keys.fetch_add(1, std::memory_order_release);
    }
    void mouse_move(std::int32_t, std::int32_t) override {}
    void mouse_button(std::uint8_t, bool) override {}
    void wheel(std::int32_t) override {}
    void hwheel(std::int32_t) override {}
    void type_text(std::span<const char16_t>) override {}
    Status lock_workstation() override { return {}; }
    void keep_awake() override {}
    Status set_clipboard(std::string_view) override { return {}; }
    void adjust_brightness(bool) override {}

private:
    InputSink* inner_;
};

class DataDirEnvironment final : public Environment {
public:
    explicit DataDirEnvironment(std::string dir) : dir_(std::move(dir)) {}
    std::optional<std::string> get(std::string_view name) const override {
        if (name == "RC_DATA_DIR") return dir_;
        return os_environment().get(name);
    }

private:
    std::string dir_;
};

class LoopbackOnly final : public SystemInfo {
public:
    Result<std::vector<IpAddress>> interface_addresses() override { return std::vector{IpAddress::v4(127, 0, 0, 1)}; }
};

std::string temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

InputEvent key_press(bool down, std::uint64_t seq) {
    InputEvent event = client::key_event(0x04, down ? client::KeyAction::Down : client::KeyAction::Up);
    event.seq = seq;
    return event;
}

struct Percentiles {
    double p50_us, p99_us;
};

Percentiles percentiles(std::vector<double> samples_us) {
    std::sort(samples_us.begin(), samples_us.end());
    auto at = [&](double q) { return samples_us[static_cast<std::size_t>(q * static_cast<double>(samples_us.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

// Plain UDP on loopback: a bound receiver and a connected sender.
struct UdpPair {
    int receiver = -1, sender = -1;
    UdpPair() {
        receiver = socket(AF_INET, SOCK_DGRAM, 0);
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 1 << 20;
        setsockopt(receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length);
        connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~UdpPair() {
        close(receiver);
        close(sender);
    }
};

// Keeps at most `window` events in flight: the sender runs ahead of the
// receiver by that much, so neither side's buffers overflow and the figure
// is the slower side's rate.
template <typename Send, typename Done>
double windowed_rate(std::uint64_t count, std::uint64_t window, Send send, Done done) {
    const auto start = Clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        while (i - done() >= window) std::this_thread::yield();
        send(i);
    }
    while (done() < count) {
        if (seconds_since(start) > 60) {
            std::printf("  (gave up: %llu of %llu arrived)\n", static_cast<unsigned long long>(done()),
                        static_cast<unsigned long long>(count));
            break;
        }
        std::this_thread::yield();
    }
    return static_cast<double>(done()) / seconds_since(start);
}

class BenchHost {
public:
    explicit BenchHost(InputSink* inner = nullptr)
        : sink(inner), data_(temp_dir()), env_(data_), protector_(make_os_secret_protector()) {
        HostPlatform platform{os_file_system(), os_random(), system_clock(), env_,     *protector_, sink,
                              os_sas_action(),  os_host_os(), system_,        *tailscale_, nullptr};
        auto started = host::start_running_host(platform, host::HostOptions{.first_port = 0, .last_port = 0});
        if (!started) {
            std::fprintf(stderr, "host did not start: %s\n", started.error().text.c_str());
            std::exit(1);
        }
        host_.emplace(std::move(*started));
    }
    ~BenchHost() {
        host_.reset();
        std::filesystem::remove_all(data_);
    }
    host::RunningHost& running() { return *host_; }
    host::HostControl& control() { return host_->control(); }
    const Key32& host_public() { return host::testing::host_public(*host_); }
    const HostIdentity& identity() { return host::testing::identity(*host_); }
    std::size_t store_writes() { return host::testing::store_writes(*host_); }
    std::uint16_t port() const { return host_->port(); }

    StampingSink sink;

private:
    std::string data_;
    DataDirEnvironment env_;
    std::unique_ptr<SecretProtector> protector_;
    LoopbackOnly system_;
    std::unique_ptr<TailscaleClient> tailscale_ = make_os_tailscale_client();
    std::optional<host::RunningHost> host_;
};

// A paired, established client whose session is kept alive by pings from a
// thread of its own while the benchmark sends datagrams.
class PairedClient {
public:
    explicit PairedClient(BenchHost& host) : identity_(client::new_client_identity(os_random())) {
        if (!connection_.connect("127.0.0.1", host.port(), 5s) ||
            !connection_.pair(identity_, host.control().start_pairing(), "Bench", "Loopback",
                              host.host_public())) {
            std::fprintf(stderr, "pairing failed\n");
            std::exit(1);
        }
        auto sender = client::DatagramSender::open(connection_);
        if (!sender) {
            std::fprintf(stderr, "datagram sender: %s\n", sender.error().text.c_str());
            std::exit(1);
        }
        sender_.emplace(std::move(*sender));
        key_ = *connection_.session_key();
        pinger_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stop_) {
                if (cv_.wait_for(lock, 3s, [this] { return stop_; })) break;
                (void)connection_.ping(1);
            }
        });
    }
    ~PairedClient() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        pinger_.join();
    }
    client::DatagramSender& sender() { return *sender_; }
    const Key32& session_key() const { return key_; }
    const client::ClientIdentity& identity() const { return identity_; }

private:
    client::ClientIdentity identity_;
    client::Connection connection_;
    std::optional<client::DatagramSender> sender_;
    Key32 key_{};
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread pinger_;
};

void datagram_throughput(BenchHost& host, PairedClient& client, std::uint64_t& next_seq) {
    constexpr std::uint64_t kCount = 200'000, kWindow = 64;
    std::vector<InputDatagram> sealed;
    sealed.reserve(kCount);
    for (std::uint64_t i = 0; i < kCount; ++i)
        sealed.push_back(seal_input_datagram(client.session_key(), key_press(i % 2 == 0, next_seq + i)));

    // Bare: receive and open on a plain socket, one thread, as fast as it goes.
    UdpPair pair;
    std::atomic<std::uint64_t> opened{0};
    std::thread receiver([&] {
        std::array<std::uint8_t, 64> buffer{};
        while (opened.load(std::memory_order_relaxed) < kCount) {
            ssize_t n = recv(pair.receiver, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            if (open_input_datagram(client.session_key(), ByteView(buffer.data(), static_cast<std::size_t>(n))))
                opened.fetch_add(1, std::memory_order_release);
        }
    });
    double bare = windowed_rate(
        kCount, kWindow, [&](std::uint64_t i) { send(pair.sender, sealed[i].data(), sealed[i].size(), 0); },
        [&] { return opened.load(std::memory_order_acquire); });
    receiver.join();

    // The host: listener, batch receive, client lookup, open, replay window,
    // dispatch and the sink, behind the host's lock.
    const std::uint64_t before = host.sink.keys.load();
    double whole = windowed_rate(
        kCount, kWindow, [&](std::uint64_t i) { (void)client.sender().send_raw(ByteView(sealed[i].data(), sealed[i].size())); },
        [&] { return host.sink.keys.load(std::memory_order_acquire) - before; });
    next_seq += kCount;

    std::printf("(a) datagram events: host %.0f/s, bare receive+open %.0f/s, host at %.0f%% of bare (target >= 50%%)\n",
                whole, bare, 100.0 * whole / bare);
}

// One datagram at a time through the whole host: send to sink call. With
// no gap the client spins until the sink has it (as the bare pair does);
// with one it sleeps that long after each send, as a device does between
// events, and does not hold a core of its own.
std::vector<double> host_latency_samples(BenchHost& host, PairedClient& client, std::uint64_t& next_seq, int count,
                                         std::chrono::microseconds gap = 0us) {
    std::vector<double> samples_us;
    samples_us.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto sealed = seal_input_datagram(client.session_key(), key_press(i % 2 == 0, next_seq++));
        const std::uint64_t before = host.sink.keys.load(std::memory_order_acquire);
        const auto sent = Clock::now();
        (void)client.sender().send_raw(ByteView(sealed.data(), sealed.size()));
        if (gap > 0us) std::this_thread::sleep_for(gap);
        while (host.sink.keys.load(std::memory_order_acquire) == before) {
        }
        const auto arrived = Clock::time_point(Clock::duration(host.sink.last_ns.load()));
        samples_us.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
    }
    return samples_us;
}

void datagram_latency(BenchHost& host, PairedClient& client, std::uint64_t& next_seq) {
    constexpr int kSamples = 3000;
    std::vector<double> host_us = host_latency_samples(host, client, next_seq, kSamples), bare_us;

    UdpPair pair;
    std::atomic<std::int64_t> received_ns{0};
    std::atomic<int> received{0};
    std::thread receiver([&] {
        std::array<std::uint8_t, 64> buffer{};
        for (int i = 0; i < kSamples; ++i) {
            if (recv(pair.receiver, buffer.data(), buffer.size(), 0) <= 0) break;
            received_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            received.fetch_add(1, std::memory_order_release);
        }
    });
    std::array<std::uint8_t, kInputDatagramSize> payload{};
    for (int i = 0; i < kSamples; ++i) {
        const auto sent = Clock::now();
        send(pair.sender, payload.data(), payload.size(), 0);
        while (received.load(std::memory_order_acquire) == i) {
        }
        const auto arrived = Clock::time_point(Clock::duration(received_ns.load()));
        bare_us.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
    }
    receiver.join();

    auto h = percentiles(host_us), b = percentiles(bare_us);
    std::printf("(b) send-to-sink latency: host p50 %.1f us p99 %.1f us; bare UDP p50 %.1f us p99 %.1f us; "
                "p99 ratio %.2f (target <= 1.5)\n",
                h.p50_us, h.p99_us, b.p50_us, b.p99_us, h.p99_us / b.p99_us);
}

// A stranger: connects, sends `frame`, waits for the host's answer or its
// close, and again until `stop`. Counts the connections that got an answer,
// or every one.
void keep_sending(BenchHost& host, const Bytes& frame, const std::atomic<bool>& stop, std::atomic<int>& count,
                  bool answers_only) {
    while (!stop.load(std::memory_order_relaxed)) {
        client::Connection c;
        if (!c.connect("127.0.0.1", host.port(), 5s) || !c.send_raw(frame)) continue;
        const bool answered = c.receive_frame(2s).has_value();
        if (answered || !answers_only) count.fetch_add(1, std::memory_order_relaxed);
    }
}

void latency_under_pair_requests(BenchHost& host, PairedClient& client, std::uint64_t& next_seq) {
    constexpr int kSamples = 3000;
    const auto idle = percentiles(host_latency_samples(host, client, next_seq, kSamples));
    (void)host.control().start_pairing();
    PairRequest request;
    request.client_id = "stranger";
    request.device_name = "Stranger";
    request.client_x25519 = x25519_keypair(os_random()).public_key;
    request.client_ed25519 = ed25519_public_key(Key32{});
    const auto frame = encode_frame(MessageType::PairRequest, as_bytes(encode_json(request)), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    // Two strangers, each asking again as soon as it has its answer.
    auto stranger = [&] { keep_sending(host, *frame, stop, answered, true); };
    std::thread a(stranger), b(stranger);
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    const auto loaded = percentiles(host_latency_samples(host, client, next_seq, kSamples));
    const double rate = answered.load() / seconds_since(start);
    stop = true;
    a.join();
    b.join();
    std::printf("(i) latency while strangers send PairRequests with a code open (%.0f answered/s): p50 %.1f us p99 "
                "%.1f us; idle p50 %.1f us p99 %.1f us; p99 ratio %.2f\n",
                rate, loaded.p50_us, loaded.p99_us, idle.p50_us, idle.p99_us, loaded.p99_us / idle.p99_us);
}

// The process's CPU time and voluntary switches, less the calling thread's
// CPU time: what the host's threads spent while the caller sent.
struct HostCost {
    double cpu_us = 0;
    long switches = 0;
};

HostCost host_cost_now() {
    rusage process{}, self{};
    getrusage(RUSAGE_SELF, &process);
    getrusage(RUSAGE_THREAD, &self);
    auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {us(process.ru_utime) + us(process.ru_stime) - us(self.ru_utime) - us(self.ru_stime),
            process.ru_nvcsw - self.ru_nvcsw};
}

void frame_against_datagram(BenchHost& host, PairedClient& client, std::uint64_t& next_seq) {
    constexpr int kSamples = 5000;
    constexpr auto gap = 200us;
    // A second session of the same device, used by this thread alone.
    client::Connection session;
    if (!session.connect("127.0.0.1", host.port(), 5s) || !session.authenticate(client.identity(), host.host_public())) {
        std::printf("(h) the second session did not authenticate\n");
        return;
    }
    auto measure = [&](auto send_one) {
        std::vector<double> samples_us;
        samples_us.reserve(kSamples);
        const HostCost before = host_cost_now();
        for (int i = 0; i < kSamples; ++i) {
            const std::uint64_t keys = host.sink.keys.load(std::memory_order_acquire);
            const auto sent = Clock::now();
            send_one(key_press(i % 2 == 0, next_seq++));
            std::this_thread::sleep_for(gap);
            while (host.sink.keys.load(std::memory_order_acquire) == keys) {
            }
            const auto arrived = Clock::time_point(Clock::duration(host.sink.last_ns.load()));
            samples_us.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
        }
        const HostCost after = host_cost_now();
        return std::tuple{percentiles(std::move(samples_us)), (after.cpu_us - before.cpu_us) * 1000.0 / kSamples,
                          static_cast<double>(after.switches - before.switches) * 1000.0 / kSamples};
    };
    for (int round = 0; round < 2; ++round) {
        auto [udp, udp_cpu, udp_switches] = measure([&](const InputEvent& event) {
            auto sealed = seal_input_datagram(client.session_key(), event);
            (void)client.sender().send_raw(ByteView(sealed.data(), sealed.size()));
        });
        auto [tcp, tcp_cpu, tcp_switches] = measure([&](const InputEvent& event) { (void)session.send_event(event); });
        std::printf("(h) round %d, events %lld us apart: datagram p50 %.1f us p99 %.1f us, host %.0f us CPU and %.0f "
                    "switches per 1,000; frame p50 %.1f us p99 %.1f us, host %.0f us CPU and %.0f switches per 1,000; "
                    "frame/datagram p50 %.2f, CPU %.2f\n",
                    round + 1, static_cast<long long>(gap.count()), udp.p50_us, udp.p99_us, udp_cpu, udp_switches,
                    tcp.p50_us, tcp.p99_us, tcp_cpu, tcp_switches, tcp.p50_us / udp.p50_us, tcp_cpu / udp_cpu);
    }
}

// Handshakes per second from `clients` threads, each connecting and
// authenticating again and again.
double authentications_per_second(BenchHost& host, const client::ClientIdentity& identity, int clients, int count,
                                  int& done) {
    const Key32 host_public = host.host_public();
    std::atomic<int> ok{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < count / clients; ++i) {
                client::Connection c;
                if (c.connect("127.0.0.1", host.port(), 5s) && c.authenticate(identity, host_public)) ++ok;
            }
        });
    for (auto& thread : threads) thread.join();
    done = ok.load();
    return done / seconds_since(start);
}

void handshake_rate(BenchHost& host, const client::ClientIdentity& identity) {
    constexpr int kCount = 400;
    // Four devices at once: the host's rate. One after another: each
    // handshake's round trips and the client's own crypto in series.
    const Key32 host_public = host.host_public();
    int done = 0, done_one = 0;
    const double whole = authentications_per_second(host, identity, 4, kCount, done);
    const double one_by_one = authentications_per_second(host, identity, 1, kCount, done_one);

    // Both sides' crypto of one handshake: an ephemeral key pair and a shared
    // secret each, the host's signature of the challenge checked by the
    // client, the client's signature checked by the host, and each side's key
    // derivation.
    const Key32 host_seed = host.identity().seed;
    Nonce16 nonce{};
    std::uint64_t sink = 0;
    auto start = Clock::now();
    for (int i = 0; i < kCount; ++i) {
        auto client_eph = x25519_keypair(os_random());
        auto host_eph = x25519_keypair(os_random());
        Bytes transcript = auth_transcript(identity.client_id, host.identity().host_id, client_eph.public_key,
                                           host_eph.public_key, nonce, nonce);
        Signature host_sig = ed25519_sign(host_seed, transcript);
        sink += ed25519_verify(host_public, transcript, host_sig);
        Signature client_sig = ed25519_sign(identity.seed, transcript);
        sink += ed25519_verify(identity.public_key(), transcript, client_sig);
        Key32 a = x25519_shared(client_eph.private_key, host_eph.public_key);
        Key32 b = x25519_shared(host_eph.private_key, client_eph.public_key);
        sink += derive_auth_session_key(a, nonce, nonce, transcript)[0];
        sink += derive_auth_session_key(b, nonce, nonce, transcript)[0];
    }
    double bare = kCount / seconds_since(start);
    std::printf("(c) authentication handshakes: host %.0f/s from 4 clients at once (%d of %d), bare crypto of both "
                "sides %.0f/s on one thread, host at %.0f%% of bare (target >= 70%%); one client after another "
                "%.0f/s (%.0f%%) [%llu]\n",
                whole, done, kCount, bare, 100.0 * whole / bare, one_by_one, 100.0 * one_by_one / bare,
                static_cast<unsigned long long>(sink % 2));
}

// One client's latency while another authenticates again and again, against
// the same client's on an otherwise idle host.
void latency_under_authentication(BenchHost& host, PairedClient& client, std::uint64_t& next_seq) {
    constexpr int kSamples = 20000;
    // Events 200 us apart, still many times faster than a touch screen
    // reports: a spinning client would take one of the two cores for
    // itself and measure its own place in the queue for them.
    constexpr auto gap = 200us;
    const auto idle = percentiles(host_latency_samples(host, client, next_seq, kSamples, gap));

    client::ClientIdentity other = client::new_client_identity(os_random());
    {
        client::Connection c;
        if (!c.connect("127.0.0.1", host.port(), 5s) ||
            !c.pair(other, host.control().start_pairing(), "Other", "", host.host_public())) {
            std::printf("(e) pairing the second client failed\n");
            return;
        }
    }
    // The authenticating client runs as fast as it can, first at normal
    // priority (its crypto competes with the host for the two cores), then
    // at the lowest (as devices elsewhere would: what is left is the host's
    // own handshake work).
    for (int nice : {0, 19}) {
        std::atomic<bool> stop{false};
        std::atomic<int> handshakes{0};
        std::thread authenticating([&] {
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice);
            while (!stop.load(std::memory_order_relaxed)) {
                client::Connection c;
                if (c.connect("127.0.0.1", host.port(), 5s) && c.authenticate(other, host.host_public()))
                    handshakes.fetch_add(1, std::memory_order_relaxed);
            }
        });
        while (handshakes.load() < 10) std::this_thread::sleep_for(1ms);
        const int handshakes_before = handshakes.load();
        const std::size_t writes_before = host.store_writes();
        const auto start = Clock::now();
        const auto loaded = percentiles(host_latency_samples(host, client, next_seq, kSamples, gap));
        const double elapsed = seconds_since(start);
        const int during = handshakes.load() - handshakes_before;
        stop = true;
        authenticating.join();
        std::printf("(e) latency while another client (nice %d) authenticates (%.0f handshakes/s, %zu store writes in "
                    "%.1f s): p50 %.1f us p99 %.1f us; idle p50 %.1f us p99 %.1f us; p99 ratio %.2f (target <= 1.5)\n",
                    nice, during / elapsed, host.store_writes() - writes_before, elapsed,
                    loaded.p50_us, loaded.p99_us, idle.p50_us, idle.p99_us, loaded.p99_us / idle.p99_us);
    }
}

// A PairRequest body of exactly the largest size allowed before
// authentication, nested as deep as that size lets it: the costliest thing
// to parse a stranger can send.
std::string nested_body() {
    const std::string head = R"({"clientId":)";
    const std::size_t depth = (kMaxHandshakeBody - head.size() - 1) / 2;
    std::string body = head + std::string(depth, '[') + std::string(depth, ']');
    body.append(kMaxHandshakeBody - body.size() - 1, ' ');
    return body + "}";
}

void latency_under_stranger_bodies(BenchHost& host, PairedClient& client, std::uint64_t& next_seq) {
    constexpr int kSamples = 3000;
    const std::string body = nested_body();
    const auto frame = encode_frame(MessageType::PairRequest, as_bytes(body), nullptr);
    // What one decode costs; before, it ran inside the lock every input waits for.
    constexpr int kDecodes = 200;
    const auto decode_start = Clock::now();
    for (int i = 0; i < kDecodes; ++i) (void)decode_handshake_frame(0x10, as_bytes(body));
    const double decode_us = seconds_since(decode_start) * 1e6 / kDecodes;

    const auto idle = percentiles(host_latency_samples(host, client, next_seq, kSamples));

    // Strangers over the network: the host decodes each body before it
    // takes the lock, then closes the connection.
    std::atomic<bool> stop{false};
    std::atomic<int> bodies{0};
    auto stranger = [&] { keep_sending(host, *frame, stop, bodies, false); };
    // One stranger at a time: on a machine of two cores more would measure
    // the CPU they take rather than the lock.
    auto measure_with = [&](auto&& load) {
        stop = false;
        bodies = 0;
        std::thread a(load);
        std::this_thread::sleep_for(100ms);
        const auto start = Clock::now();
        const auto figures = percentiles(host_latency_samples(host, client, next_seq, kSamples));
        const double elapsed = seconds_since(start);
        stop = true;
        a.join();
        return std::pair{figures, bodies.load() / elapsed};
    };
    const auto [network, network_rate] = measure_with(stranger);
    // The lock alone, at the same decoding work: a step decoded first and
    // then locked, as the session does now, against the step decoded under
    // the lock, as it was before.
    // The stepping thread runs at the lowest priority, so the host's own
    // threads get the cores first (the measuring thread spins on one of
    // them): what is left between the two is the lock.
    auto step = [&](bool decode_under_lock) {
        return [&, decode_under_lock] {
            (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
            while (!stop.load(std::memory_order_relaxed)) {
                if (!decode_under_lock) (void)decode_handshake_frame(0x10, as_bytes(body));
                host::testing::under_host_lock(host.running(), [&] {
                    if (decode_under_lock) (void)decode_handshake_frame(0x10, as_bytes(body));
                });
                bodies.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::sleep_for(2ms);
            }
        };
    };
    const auto [before_lock, before_rate] = measure_with(step(false));
    const auto [under_lock, under_rate] = measure_with(step(true));
    std::printf("(g) latency while strangers send %zu-byte nested bodies (%.0f us to decode one); idle p50 %.1f us "
                "p99 %.1f us;\n    over the network (%.0f bodies/s, decoded before the lock) p50 %.1f us p99 %.1f us;\n"
                "    in-process steps, decoded before the lock (%.0f/s) p50 %.1f us p99 %.1f us, decoded under the "
                "lock (%.0f/s) p50 %.1f us p99 %.1f us\n",
                body.size(), decode_us, idle.p50_us, idle.p99_us, network_rate, network.p50_us, network.p99_us,
                before_rate, before_lock.p50_us, before_lock.p99_us, under_rate, under_lock.p50_us, under_lock.p99_us);
}

long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void idle_memory(const char* host_program) {
    constexpr int kConnections = 1000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    const std::string data = temp_dir();
    int out[2];
    if (pipe(out) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        setenv("RC_DATA_DIR", data.c_str(), 1);
        dup2(out[1], STDOUT_FILENO);
        int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, STDIN_FILENO);
        execl(host_program, host_program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* output = fdopen(out[0], "r");
    int port = 0;
    char line[512];
    while (port == 0 && std::fgets(line, sizeof line, output) != nullptr)
        std::sscanf(line, "Korvex host listening on port %d", &port);
    if (port == 0) {
        std::printf("(d) korvex-host did not start\n");
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return;
    }
    std::this_thread::sleep_for(1s);
    const long idle = resident_kib(child);

    std::vector<int> sockets;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kConnections; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            if (s >= 0) close(s);
            break;
        }
        sockets.push_back(s);
    }
    std::this_thread::sleep_for(2s);  // well inside the 10-second idle limit
    const long loaded = resident_kib(child);
    for (int s : sockets) close(s);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    std::fclose(output);
    std::filesystem::remove_all(data);
    std::printf("(d) korvex-host resident memory: idle %ld KiB; with %zu idle connections %ld KiB, "
                "%.1f KiB per connection\n",
                idle, sockets.size(), loaded,
                sockets.empty() ? 0.0 : static_cast<double>(loaded - idle) / static_cast<double>(sockets.size()));
}

// (f) The XTest sink into the X server named by DISPLAY (Xvfb here).
void xtest_figures(std::uint64_t& next_seq) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        std::printf("(f) XTest: skipped, DISPLAY is not set (run under Xvfb)\n");
        return;
    }
    auto opened = posix::open_xtest_sink({display, {}});
    if (!opened) {
        std::printf("(f) XTest: skipped, %s\n", opened.error().text.c_str());
        return;
    }
    InputSink& xtest = **opened;
    // The same send-to-sink latency as (b), counting sink and XTest sink, in this run,
    // before the rate run below leaves the server a backlog.
    std::vector<double> counting, injected;
    {
        BenchHost host;
        PairedClient client(host);
        counting = host_latency_samples(host, client, next_seq, 3000);
    }
    {
        BenchHost host(&xtest);
        PairedClient client(host);
        injected = host_latency_samples(host, client, next_seq, 3000);
    }
    auto c = percentiles(counting), x = percentiles(injected);
    std::printf("(f) send-to-sink latency: counting sink p50 %.1f us p99 %.1f us; XTest sink p50 %.1f us p99 %.1f us\n",
                c.p50_us, c.p99_us, x.p50_us, x.p99_us);
    // Sustained rate: far more events than the connection's buffers hold, so
    // the figure is what the server takes in, not what Xlib queues.
    constexpr int kMoves = 200000, kKeys = 50000;
    auto start = Clock::now();
    for (int i = 0; i < kMoves; ++i) xtest.mouse_move(i % 2 == 0 ? 1 : -1, 0);
    double moves = kMoves / seconds_since(start);
    const KeyCode f9 = *usage_to_key_code(0x42);
    start = Clock::now();
    for (int i = 0; i < kKeys; ++i) xtest.key(f9, i % 2 == 0);
    double keys = kKeys / seconds_since(start);
    std::printf("(f) XTest into %s: %.0f pointer moves/s, %.0f key events/s\n", display, moves, keys);
}

// (j) The portal sink to the RemoteDesktop portal on the session bus. The
// sink queues for its bus thread; a release returns once the thread has sent
// everything before it, so each batch ends with one and the figure is what
// reaches the bus, not what the queue took in.
void portal_figures() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
        std::printf("(j) portal: skipped, no session bus (DBUS_SESSION_BUS_ADDRESS is not set)\n");
        return;
    }
    auto opened = posix::open_portal_sink({});
    if (!opened) {
        std::printf("(j) portal: skipped, %s\n", opened.error().text.c_str());
        return;
    }
    posix::PortalSink& portal = **opened;
    auto until = Clock::now() + std::chrono::seconds(60);
    while (!portal.description().starts_with("RemoteDesktop portal (") && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!portal.description().starts_with("RemoteDesktop portal (")) {
        std::printf("(j) portal: skipped, %s\n", portal.description().c_str());
        return;
    }
    constexpr int kBatch = 500, kBatches = 40;
    auto start = Clock::now();
    for (int b = 0; b < kBatches; ++b) {
        for (int i = 0; i < kBatch; ++i) portal.mouse_move(i % 2 == 0 ? 1 : -1, 0);
        portal.mouse_button(3, false);  // nothing held: sends nothing, waits for the batch
    }
    double moves = kBatch * kBatches / seconds_since(start);
    const KeyCode f9 = *usage_to_key_code(0x42);
    constexpr int kKeys = 20000;
    start = Clock::now();
    for (int i = 0; i < kKeys; ++i) portal.key(f9, i % 2 == 0);
    double keys = kKeys / seconds_since(start);
    std::printf("(j) portal on the session bus: %.0f pointer moves/s, %.0f key events/s (each release waited for)\n",
                moves, keys);
}

}  // namespace
}  // namespace korvex::bench

int main(int argc, char** argv) {
    using namespace korvex;
    std::signal(SIGPIPE, SIG_IGN);
    crypto_init();
    std::printf("Loopback, %u hardware threads\n", std::thread::hardware_concurrency());
    {
        bench::BenchHost host;
        bench::PairedClient client(host);
        std::uint64_t seq = 1;
        bench::datagram_throughput(host, client, seq);
        bench::datagram_latency(host, client, seq);
        bench::handshake_rate(host, client.identity());
        bench::latency_under_authentication(host, client, seq);
        bench::latency_under_stranger_bodies(host, client, seq);
        bench::latency_under_pair_requests(host, client, seq);
        bench::frame_against_datagram(host, client, seq);
        bench::xtest_figures(seq);
    }
    bench::portal_figures();
    const char* program = argc > 1 ? argv[1] : KORVEX_HOST_PROGRAM;
    bench::idle_memory(program);
    return 0;
}
