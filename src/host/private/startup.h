#pragma once
#include "host/private/guard.h"
// The start-up and shut-down behind RunningHost: data folder, identity,
// store, runtime, listeners, shared state and tasks, in that order, and
// their stop in the reverse order.
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/private/host_shared.h"

namespace korvex::host {

// The asynchronous runtime: worker threads running one io_context, a
// thread for the datagrams, one for the sessions and a small pool for
// blocking work. Destroying it stops every task.
class HostRuntime {
public:
    // `os` gives each thread its standing; it must outlive the runtime.
    HostRuntime(const HostOs& os, unsigned workers, unsigned blocking);
    ~HostRuntime();
    HostRuntime(const HostRuntime&) = delete;
    HostRuntime& operator=(const HostRuntime&) = delete;

    asio::io_context& io() { return io_; }
    // The datagram sockets' own context and thread, and the sessions' (their
    // handshake steps run on the workers): a datagram or a frame goes from
    // its socket to the sink on the thread that saw it arrive, with no
    // hand-off between threads and no second thread woken to watch the
    // sockets meanwhile. Two threads, so that connections and their
    // handshakes never delay a datagram.
    asio::io_context& datagrams() { return datagrams_; }
    asio::io_context& sessions() { return sessions_; }
    asio::thread_pool& blocking() { return blocking_; }
    void start();
    void stop();

private:
    const HostOs& os_;
    // Declared before the workers' context, so destroyed after it: the
    // accept loops and handshake steps there hold sessions' strands.
    asio::io_context sessions_{1};
    asio::executor_work_guard<asio::io_context::executor_type> session_work_;
    std::thread session_thread_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::io_context datagrams_{1};
    asio::executor_work_guard<asio::io_context::executor_type> datagram_work_;
    std::thread datagram_thread_;
    asio::thread_pool blocking_;
    std::vector<std::thread> blocking_threads_;
    unsigned worker_count_;
    std::vector<std::thread> workers_;
};

struct StartupOutcome {
    std::unique_ptr<HostRuntime> runtime;
    std::shared_ptr<HostShared> shared;
    StartupReport report;
};

// COMPUTERNAME, else HOSTNAME, else the platform's default; empty values are
// used as they are.
std::string resolve_host_name(const Environment& env, const HostOs& os);

Result<StartupOutcome> start_host(const HostPlatform& platform, const HostOptions& options);

// Stops the runtime (every task), releases everything clients still hold
// and writes the store if a refresh is still waiting.
void stop_host(StartupOutcome& outcome);

// What a RunningHost owns.
struct RunningHost::State {
    State(StartupOutcome started, FileSystem& fs)
        : outcome(std::move(started)), control(outcome.shared, fs, outcome.report.data_dir, outcome.report.pad_probe) {}
    ~State() { stop_host(outcome); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    StartupOutcome outcome;
    HostControl control;
};

// The running host's insides, for the library's test probe.
RunningHost::State& running_state(RunningHost& host);

}  // namespace korvex::host
