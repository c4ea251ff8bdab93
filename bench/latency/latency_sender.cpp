// The persistent sender of the latency benchmark (scripts/latency-bench.sh
// sets up the programs it measures). One key press at a time, each stamped
// with CLOCK_MONOTONIC just before it is sent, down each path in turn:
//   floor  XTest straight into the target display;
//   relay  a plain two-byte datagram to the relay program, which injects it
//          with the same XTest calls: the hop and the wake-up that any
//          program taking keys off the network pays, without its work;
//   udp    a sealed datagram to a running korvex-host injecting into it;
//   tcp    a sealed frame on the same host's session;
//   peer   XTest into the comparison peer's server display, whose pointer
//          sits on the client screen, so the peer forwards the key over TLS
//          to its client on the target display.
// The key-stamp program (started here, its output on a pipe) stamps each
// key as it reaches the target's focused window; latency is that stamp less
// the send stamp. A press is sent only after the previous release arrived.
// In each round the paths take turns a block of presses at a time, their
// order rotated by one per round. With each path: p50/p90/p99, the CPU of
// the programs on the path per 1,000 input events (a press and a release are
// two), also less what they use at rest over the same time, their context
// switches per event and the load average; after each round the resident
// memory of each program.
// A program that prints figures; it judges nothing.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/config.h"
#include "client/connection.h"
#include "client/datagram_sender.h"
#include "client/events.h"
#include "core/ports/random_source.h"
#include "core/protocol/pairing_uri.h"

// Last: Xlib defines macros (Status, None, Bool) that the project's headers
// use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace korvex::bench {
namespace {

using namespace std::chrono_literals;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "latency-sender: %s\n", message.c_str());
    std::exit(1);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string load_average() {
    std::istringstream in(read_text("/proc/loadavg"));
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// A process's CPU time two ways: the scheduler's run time of its threads in
// ns (precise), and utime+stime in clock ticks (what ps and top show, 10 ms
// steps).
struct CpuTime {
    long long run_ns = 0;
    long long ticks = 0;
    long long switches = 0;  // context switches of its threads, voluntary or not
};

CpuTime cpu_time(int pid) {
    CpuTime cpu;
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // After the name: state is field 3; utime and stime are 14 and 15.
        for (int index = 3; index <= 15 && fields >> field; ++index)
            if (index >= 14) cpu.ticks += std::atoll(field.c_str());
    }
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = opendir(tasks.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string task = tasks + "/" + entry->d_name;
            std::istringstream in(read_text(task + "/schedstat"));
            long long run = 0;
            if (in >> run) cpu.run_ns += run;
            std::istringstream status(read_text(task + "/status"));
            std::string line;
            while (std::getline(status, line))
                if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                    cpu.switches += std::atoll(line.c_str() + line.find(':') + 1);
        }
        closedir(dir);
    }
    return cpu;
}

CpuTime cpu_time(const std::vector<int>& pids) {
    CpuTime sum;
    for (int pid : pids) {
        const CpuTime one = cpu_time(pid);
        sum.run_ns += one.run_ns;
        sum.ticks += one.ticks;
        sum.switches += one.switches;
    }
    return sum;
}

// VmRSS and VmHWM in KiB.
std::pair<long, long> resident_kib(int pid) {
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    long rss = -1, hwm = -1;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) rss = std::atol(line.c_str() + 6);
        if (line.starts_with("VmHWM:")) hwm = std::atol(line.c_str() + 6);
    }
    return {rss, hwm};
}

// A helper program with its standard output on a pipe, read a line at a
// time; ended when this is.
class LineChild {
public:
    explicit LineChild(std::vector<std::string> args) : name_(args.front()) {
        int fds[2];
        if (pipe(fds) != 0) fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, args.front().c_str(), &actions, nullptr, argv.data(), environ) != 0)
            fail("cannot start " + args.front());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        fd_ = fds[0];
    }
    ~LineChild() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(fd_);
    }
    LineChild(const LineChild&) = delete;
    LineChild& operator=(const LineChild&) = delete;

    int pid() const { return pid_; }

    // The next line, or nothing when none came within `timeout_ms`.
    std::optional<std::string> next_line(int timeout_ms) {
        const long long deadline = monotonic_ns() + static_cast<long long>(timeout_ms) * 1'000'000;
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const long long left_ms = (deadline - monotonic_ns()) / 1'000'000;
            if (left_ms < 0) return std::nullopt;
            pollfd watched{fd_, POLLIN, 0};
            if (poll(&watched, 1, static_cast<int>(left_ms) + 1) <= 0) continue;
            char chunk[512];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) fail(name_ + " ended");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    std::string name_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

// The key-stamp program, read a stamp at a time.
class StampReader {
public:
    StampReader(const std::string& program, const std::string& display) : child_({program, "--display", display}) {
        auto first = child_.next_line(5000);
        if (!first || *first != "ready") fail("the key-stamp program did not get ready");
    }

    // The stamp of the next `kind` ('P' or 'R') of `keysym`, skipping any
    // other key; nothing when it did not come in time.
    std::optional<long long> wait_for(char kind, unsigned long keysym, int timeout_ms) {
        const long long deadline = monotonic_ns() + static_cast<long long>(timeout_ms) * 1'000'000;
        for (;;) {
            const long long left_ms = (deadline - monotonic_ns()) / 1'000'000;
            if (left_ms < 0) return std::nullopt;
            auto line = child_.next_line(static_cast<int>(left_ms));
            if (!line) return std::nullopt;
            char got_kind = 0;
            unsigned long got_keysym = 0;
            long long stamp = 0;
            if (std::sscanf(line->c_str(), "%c %lu %lld", &got_kind, &got_keysym, &stamp) == 3 && got_kind == kind &&
                got_keysym == keysym)
                return stamp;
        }
    }

private:
    LineChild child_;
};

// XTest key events into one display.
class XTestKeys {
public:
    explicit XTestKeys(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
        if (display_ == nullptr) fail("cannot open display " + name);
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display_, &event_base, &error_base, &major, &minor))
            fail("no XTEST on display " + name);
    }
    ~XTestKeys() { XCloseDisplay(display_); }
    XTestKeys(const XTestKeys&) = delete;
    XTestKeys& operator=(const XTestKeys&) = delete;

    unsigned keycode(unsigned long keysym) const { return XKeysymToKeycode(display_, keysym); }
    void send(unsigned keycode, bool down) {
        XTestFakeKeyEvent(display_, keycode, down ? True : False, 0);
        XFlush(display_);
    }

private:
    Display* display_;
};

// The relay program: two-byte datagrams (keycode, down) it injects as they
// come.
class RelayKeys {
public:
    RelayKeys(const std::string& program, const std::string& display) : child_({program, "--display", display}) {
        auto first = child_.next_line(5000);
        unsigned port = 0;
        if (!first || std::sscanf(first->c_str(), "port %u", &port) != 1 || port == 0 || port > 65535)
            fail("the relay program did not start listening");
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("cannot reach the relay program");
    }
    ~RelayKeys() { close(fd_); }
    RelayKeys(const RelayKeys&) = delete;
    RelayKeys& operator=(const RelayKeys&) = delete;

    int pid() const { return child_.pid(); }
    void send(unsigned keycode, bool down) {
        const unsigned char datagram[2] = {static_cast<unsigned char>(keycode), static_cast<unsigned char>(down)};
        if (::send(fd_, datagram, sizeof datagram, 0) != 2) fail("the relay program is gone");
    }

private:
    LineChild child_;
    int fd_ = -1;
};

// A device paired with the running host, its session and datagram sender.
class KorvexClient {
public:
    KorvexClient(const std::string& uri, std::uint16_t port) {
        auto offer = parse_pairing_uri(uri);
        if (!offer) fail("pairing URI: " + offer.error().text);
        if (!connection_.connect("127.0.0.1", port, 5s)) fail("cannot connect to the host");
        auto paired = connection_.pair(client::new_client_identity(os_random()), offer->code, "Latency bench",
                                       "Loopback", offer->pk);
        if (!paired) fail("pairing: " + paired.error().text);
        auto sender = client::DatagramSender::open(connection_);
        if (!sender) fail("datagram sender: " + sender.error().text);
        sender_.emplace(std::move(*sender));
    }

    void send(std::uint16_t usage, bool down, bool datagram) {
        InputEvent event = client::key_event(usage, down ? client::KeyAction::Down : client::KeyAction::Up);
        event.seq = ++seq_;
        const bool sent =
            datagram ? static_cast<bool>(sender_->send(event)) : static_cast<bool>(connection_.send_event(event));
        if (!sent) fail("the host's session ended");
    }

    // The session ends after a quiet while on its connection; a ping now
    // and then, between presses, keeps it.
    void keep_alive() {
        const long long now = monotonic_ns();
        if (now - last_ping_ns_ < 2'000'000'000LL) return;
        if (!connection_.ping(static_cast<std::uint64_t>(now))) fail("the host did not answer a ping");
        last_ping_ns_ = monotonic_ns();
    }

private:
    client::Connection connection_;
    std::optional<client::DatagramSender> sender_;
    std::uint64_t seq_ = 0;
    long long last_ping_ns_ = 0;
};

struct Options {
    std::string target;    // the display the stamps are taken on
    std::string stamper;   // the key-stamp program
    std::string relay;     // the relay program; empty: no relay path
    std::string host_uri;  // korvex-host's pairing URI
    std::uint16_t host_port = 0;
    int host_pid = 0;
    std::string peer_display;  // the peer's server display; empty: no peer path
    std::vector<int> peer_pids;
    int presses = 1500;
    int rounds = 3;
    int warmup = 50;
    int gap_us = 500;
    int block = 100;   // presses down one path before the next path's turn
    std::string only;  // a comma-separated list of the paths to run; empty: all
};

struct Path {
    std::string name;
    unsigned long keysym;                 // what arrives on the target
    std::function<void(bool down)> send;  // one key event down the path
    std::vector<int> pids;                // the programs whose CPU it costs
};

struct Figures {
    std::vector<double> latency_ms;  // sorted
    int lost = 0;
    std::optional<double> cpu_ms_per_1k;        // scheduler run time
    std::optional<double> cpu_ticks_ms_per_1k;  // utime+stime
    std::optional<double> cpu_less_rest;        // the first, less what the programs use at rest
    std::optional<double> switches_per_event;
    std::string load;

    double at(double q) const {
        if (latency_ms.empty()) return 0;
        return latency_ms[static_cast<std::size_t>(q * static_cast<double>(latency_ms.size() - 1))];
    }
};

// CPU ms per second that the programs use with nothing to do (timers,
// polling), measured over `seconds`.
double cpu_at_rest(const std::vector<int>& pids, double seconds) {
    const CpuTime before = cpu_time(pids);
    const long long start = monotonic_ns();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const CpuTime after = cpu_time(pids);
    return static_cast<double>(after.run_ns - before.run_ns) / 1e6 /
           (static_cast<double>(monotonic_ns() - start) / 1e9);
}

// One path's samples over a round, gathered block by block.
struct Tally {
    std::vector<double> latency_ms;
    int recorded = 0;
    int lost = 0;
    CpuTime cpu;
    double elapsed_s = 0;
};

// `count` presses down `path`, recorded into `tally` when `record`.
void run_presses(const Options& options, Path& path, StampReader& stamps, KorvexClient& korvex, int count, bool record,
                 Tally& tally) {
    auto press = [&] {
        korvex.keep_alive();
        const long long sent = monotonic_ns();
        path.send(true);
        auto arrived = stamps.wait_for('P', path.keysym, 1000);
        path.send(false);
        auto released = stamps.wait_for('R', path.keysym, 1000);
        if (!arrived || !released) {
            if (record) ++tally.lost;
            return;
        }
        if (record) tally.latency_ms.push_back(static_cast<double>(*arrived - sent) / 1e6);
        std::this_thread::sleep_for(std::chrono::microseconds(options.gap_us));
    };
    if (!record) {
        for (int i = 0; i < count; ++i) press();
        return;
    }
    const CpuTime before = cpu_time(path.pids);
    const long long start = monotonic_ns();
    for (int i = 0; i < count; ++i) press();
    const CpuTime after = cpu_time(path.pids);
    tally.elapsed_s += static_cast<double>(monotonic_ns() - start) / 1e9;
    tally.cpu.run_ns += after.run_ns - before.run_ns;
    tally.cpu.ticks += after.ticks - before.ticks;
    tally.cpu.switches += after.switches - before.switches;
    tally.recorded += count;
}

Figures figures_of(Tally tally, const Path& path, double rest_ms_per_s) {
    Figures figures;
    figures.latency_ms = std::move(tally.latency_ms);
    std::sort(figures.latency_ms.begin(), figures.latency_ms.end());
    figures.lost = tally.lost;
    figures.load = load_average();
    if (!path.pids.empty() && tally.recorded > 0) {
        const double events = 2.0 * tally.recorded;
        figures.cpu_ms_per_1k = static_cast<double>(tally.cpu.run_ns) / 1e6 / events * 1000;
        const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
        figures.cpu_ticks_ms_per_1k = static_cast<double>(tally.cpu.ticks) * tick_ms / events * 1000;
        figures.cpu_less_rest = *figures.cpu_ms_per_1k - rest_ms_per_s * tally.elapsed_s / events * 1000;
        figures.switches_per_event = static_cast<double>(tally.cpu.switches) / events;
    }
    return figures;
}

std::string cpu_text(const std::optional<double>& value, int decimals = 1) {
    if (!value) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

// The comparisons of one round's figures: (label, value, target);
// a comparison whose figures are missing is left out.
struct Comparison {
    std::string label;
    double value;
    std::string target;
};

std::vector<Comparison> comparisons(std::map<std::string, Figures>& figures) {
    std::vector<Comparison> out;
    auto p50 = [&](const char* name) { return figures.count(name) ? figures[name].at(0.50) : 0.0; };
    auto cpu = [&](const char* name) {
        return figures.count(name) && figures[name].cpu_ms_per_1k ? *figures[name].cpu_ms_per_1k : 0.0;
    };
    if (p50("floor") > 0 && p50("udp") > 0) {
        out.push_back({"Korvex UDP p50 / floor p50", p50("udp") / p50("floor"), "<= 1.3"});
        out.push_back({"Korvex UDP p50 - floor p50 (us)", (p50("udp") - p50("floor")) * 1000, ""});
    }
    if (p50("floor") > 0 && p50("relay") > 0)
        out.push_back({"relay p50 / floor p50", p50("relay") / p50("floor"), ""});
    if (p50("relay") > 0 && p50("udp") > 0)
        out.push_back({"Korvex UDP p50 - relay p50 (us)", (p50("udp") - p50("relay")) * 1000, ""});
    if (p50("udp") > 0 && p50("tcp") > 0)
        out.push_back({"Korvex TCP p50 / UDP p50", p50("tcp") / p50("udp"), "<= 1.1"});
    if (cpu("udp") > 0 && cpu("tcp") > 0)
        out.push_back({"Korvex TCP CPU/event / UDP", cpu("tcp") / cpu("udp"), "<= 1.2"});
    if (p50("udp") > 0 && p50("peer") > 0)
        out.push_back({"peer p50 / Korvex UDP p50", p50("peer") / p50("udp"), ">= 2"});
    return out;
}

void print_round(int round, const std::vector<std::string>& order, const std::vector<Path>& paths,
                 std::map<std::string, Figures>& figures) {
    std::string joined;
    for (const auto& name : order) joined += " " + name;
    std::printf("\nround %d, order:%s\n", round, joined.c_str());
    std::printf("  %-6s %6s %5s %8s %8s %8s %13s %12s %10s %9s  %s\n", "path", "n", "lost", "p50 ms", "p90 ms",
                "p99 ms", "CPU ms/1k ev", "utime+stime", "less rest", "switch/ev", "load (1 5 15 min)");
    for (const auto& path : paths) {
        const Figures& f = figures[path.name];
        std::printf("  %-6s %6zu %5d %8.3f %8.3f %8.3f %13s %12s %10s %9s  %s\n", path.name.c_str(),
                    f.latency_ms.size(), f.lost, f.at(0.50), f.at(0.90), f.at(0.99), cpu_text(f.cpu_ms_per_1k).c_str(),
                    cpu_text(f.cpu_ticks_ms_per_1k).c_str(), cpu_text(f.cpu_less_rest).c_str(),
                    cpu_text(f.switches_per_event, 2).c_str(), f.load.c_str());
    }
    const std::string load = load_average();
    for (const auto& c : comparisons(figures))
        std::printf("  %-34s %7.2f%s  %s  load %s\n", c.label.c_str(), c.value, c.target.empty() ? "  " : "x ",
                    c.target.empty() ? "" : ("(target " + c.target + ")").c_str(), load.c_str());
}

void print_memory(const Options& options, const std::vector<std::string>& peer_names) {
    std::printf("  resident memory (KiB, VmRSS / VmHWM), load %s:\n", load_average().c_str());
    auto one = [](const std::string& name, int pid) {
        const auto [rss, hwm] = resident_kib(pid);
        std::printf("    %-12s %8ld / %8ld\n", name.c_str(), rss, hwm);
    };
    one("korvex-host", options.host_pid);
    for (std::size_t i = 0; i < options.peer_pids.size(); ++i)
        one(i < peer_names.size() ? peer_names[i] : "peer", options.peer_pids[i]);
}

std::string process_name(int pid) {
    std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) fail("missing value after " + name);
        const std::string value = argv[++i];
        if (name == "--target")
            options.target = value;
        else if (name == "--stamper")
            options.stamper = value;
        else if (name == "--relay")
            options.relay = value;
        else if (name == "--host-uri")
            options.host_uri = value;
        else if (name == "--host-port")
            options.host_port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
        else if (name == "--host-pid")
            options.host_pid = std::atoi(value.c_str());
        else if (name == "--peer-display")
            options.peer_display = value;
        else if (name == "--peer-pids") {
            std::istringstream in(value);
            std::string pid;
            while (std::getline(in, pid, ',')) options.peer_pids.push_back(std::atoi(pid.c_str()));
        } else if (name == "--presses")
            options.presses = std::atoi(value.c_str());
        else if (name == "--rounds")
            options.rounds = std::atoi(value.c_str());
        else if (name == "--gap-us")
            options.gap_us = std::atoi(value.c_str());
        else if (name == "--block")
            options.block = std::max(1, std::atoi(value.c_str()));
        else if (name == "--paths")
            options.only = value;
        else
            fail("unknown option " + name);
    }
    if (options.target.empty() || options.stamper.empty() || options.host_uri.empty() || options.host_port == 0 ||
        options.host_pid <= 0)
        fail(
            "usage: --target DISPLAY --stamper PROGRAM --host-uri URI --host-port PORT --host-pid PID "
            "[--relay PROGRAM] [--peer-display DISPLAY --peer-pids PID,PID] [--presses N] [--rounds N] [--gap-us US] [--block N] "
            "[--paths floor,relay,udp,tcp,peer]");
    return options;
}

// USB usages of the letters the Korvex paths send; the floor and the peer
// send their own letters, so a stray key from another path is never taken
// for this one's.
constexpr std::uint16_t usage_of(char letter) { return static_cast<std::uint16_t>(0x04 + (letter - 'a')); }

int run(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    StampReader stamps(options.stamper, options.target);
    XTestKeys target(options.target);
    std::optional<XTestKeys> peer;
    if (!options.peer_display.empty()) peer.emplace(options.peer_display);
    std::optional<RelayKeys> relay;
    if (!options.relay.empty()) relay.emplace(options.relay, options.target);
    KorvexClient korvex(options.host_uri, options.host_port);

    std::vector<Path> paths;
    const unsigned floor_key = target.keycode('f');
    paths.push_back({"floor", 'f', [&](bool down) { target.send(floor_key, down); }, {}});
    if (relay) {
        const unsigned relay_key = target.keycode('r');
        paths.push_back({"relay", 'r', [&, relay_key](bool down) { relay->send(relay_key, down); }, {relay->pid()}});
    }
    paths.push_back({"udp", 'u', [&](bool down) { korvex.send(usage_of('u'), down, true); }, {options.host_pid}});
    paths.push_back({"tcp", 't', [&](bool down) { korvex.send(usage_of('t'), down, false); }, {options.host_pid}});
    if (peer) {
        const unsigned peer_key = peer->keycode('p');
        paths.push_back({"peer", 'p', [&, peer_key](bool down) { peer->send(peer_key, down); }, options.peer_pids});
    }
    if (!options.only.empty())
        std::erase_if(paths, [&](const Path& path) {
            return ("," + options.only + ",").find("," + path.name + ",") == std::string::npos;
        });
    if (paths.empty()) fail("--paths names none of floor, relay, udp, tcp, peer");
    std::vector<std::string> peer_names;
    for (int pid : options.peer_pids) peer_names.push_back(process_name(pid));

    std::printf(
        "latency: %d presses per path per round after %d unrecorded, the paths taking turns %d presses at a "
        "time, %d us after each release; CPU per 1,000 input events (a press and its release are two)\n",
        options.presses, options.warmup, options.block, options.gap_us);
    std::map<std::string, std::vector<double>> p50s;
    std::vector<std::vector<Comparison>> compared;
    for (int round = 0; round < options.rounds; ++round) {
        std::vector<std::string> order;
        std::map<std::string, Figures> figures;
        std::map<std::string, double> rest;
        for (const auto& path : paths) rest[path.name] = path.pids.empty() ? 0.0 : cpu_at_rest(path.pids, 1.0);
        // The paths take turns in blocks, so that a change in the machine's
        // load during the round falls on all of them alike.
        std::vector<Path*> turn;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            turn.push_back(&paths[(i + static_cast<std::size_t>(round)) % paths.size()]);
            order.push_back(turn.back()->name);
        }
        std::map<std::string, Tally> tallies;
        for (Path* path : turn) run_presses(options, *path, stamps, korvex, options.warmup, false, tallies[path->name]);
        for (int done = 0; done < options.presses; done += options.block)
            for (Path* path : turn)
                run_presses(options, *path, stamps, korvex, std::min(options.block, options.presses - done), true,
                            tallies[path->name]);
        for (const auto& path : paths)
            figures[path.name] = figures_of(std::move(tallies[path.name]), path, rest[path.name]);
        print_round(round + 1, order, paths, figures);
        std::printf("  at rest (CPU ms per s, measured for 1 s before the round): korvex-host %.2f", rest["udp"]);
        if (rest.count("peer")) std::printf(", peer %.2f", rest["peer"]);
        std::printf("; load %s\n", load_average().c_str());
        print_memory(options, peer_names);
        for (const auto& path : paths) p50s[path.name].push_back(figures[path.name].at(0.50));
        compared.push_back(comparisons(figures));
        std::fflush(stdout);
    }

    std::printf("\nper round: p50 (ms) and the comparisons; load now %s\n", load_average().c_str());
    for (const auto& path : paths) {
        std::printf("  %-34s", path.name.c_str());
        for (double value : p50s[path.name]) std::printf(" %7.3f", value);
        std::printf("\n");
    }
    for (std::size_t i = 0; !compared.empty() && i < compared.front().size(); ++i) {
        std::printf("  %-34s", compared.front()[i].label.c_str());
        for (const auto& round : compared) std::printf(" %7.2f", round[i].value);
        if (!compared.front()[i].target.empty()) std::printf("   target %s", compared.front()[i].target.c_str());
        std::printf("\n");
    }
    return 0;
}

}  // namespace
}  // namespace korvex::bench

int main(int argc, char** argv) { return korvex::bench::run(argc, argv); }
