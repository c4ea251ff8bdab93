/*
 * Starts and stops the host. start_host loads the identity, the paired store and the gamepad
 * mapping from the data folder, binds the listeners, builds the shared state, then spawns the
 * accept loops, datagram tasks, motion task, watchdog and discovery cycle before any runtime
 * thread runs. HostRuntime owns four executors: an io_context run by the workers, one for
 * datagrams and one for sessions with a thread each, and a blocking pool. Notices about damaged
 * files and a failed advertisement are gathered into the report. stop_host stops the runtime
 * before it releases input and clears sessions, and destroys the runtime last.
 */
#include "host/host.h"

#include "host/private/startup.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "core/reach/advertisement.h"
#include "core/state/data_files.h"
#include "core/reach/discovery.h"
#include "core/reach/endpoints.h"
#include "core/pad/mapping_file.h"
#include "core/state/identity.h"
#include "core/state/store.h"
#include "host/private/datagram_task.h"
#include "host/private/listener.h"
#include "host/private/discovery_task.h"
#include "host/private/watchdog.h"
#include "core/ports/environment.h"
#include "core/ports/file_system.h"
#include "core/ports/host_os.h"
#include "core/ports/service_advertiser.h"

namespace korvex::host {

// The work guards keep each io_context's run() from returning while it has nothing queued, so
// start() can be called after tasks are spawned. The pool is built with 0 threads of its own; the
// `blocking` threads made here join it through attach().
HostRuntime::HostRuntime(const HostOs& os, unsigned workers, unsigned blocking)
    : os_(os),
      session_work_(asio::make_work_guard(sessions_)),
      work_(asio::make_work_guard(io_)),
      datagram_work_(asio::make_work_guard(datagrams_)),
      blocking_(0),
      worker_count_(workers) {
    // The pool's threads are ours, attached to it, so each takes its role
    // before it runs any job.
    for (unsigned i = 0; i < blocking; ++i) {
        blocking_threads_.emplace_back([this] {
            os_.set_thread_role(ThreadRole::Network);
            blocking_.attach();
        });
    }
}

// The workers share io_, and datagrams and sessions each get a single Input-role thread. Assigning
// to datagram_thread_ or session_thread_ while it is still joinable ends the process, so this runs
// once per runtime.
void HostRuntime::start() {
    for (unsigned i = 0; i < worker_count_; ++i) {
        workers_.emplace_back([this] {
            os_.set_thread_role(ThreadRole::Network);
            io_.run();
        });
    }
    datagram_thread_ = std::thread([this] {
        os_.set_thread_role(ThreadRole::Input);
        datagrams_.run();
    });
    session_thread_ = std::thread([this] {
        os_.set_thread_role(ThreadRole::Input);
        sessions_.run();
    });
}

// Each executor loses its work guard, is stopped and has its threads joined before the next one is
// touched. Threads are joined and their vectors cleared, so a second call finds nothing left to
// join.
void HostRuntime::stop() {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    datagram_work_.reset();
    datagrams_.stop();
    if (datagram_thread_.joinable()) datagram_thread_.join();
    session_work_.reset();
    sessions_.stop();
    if (session_thread_.joinable()) session_thread_.join();
    blocking_.stop();
    for (auto& thread : blocking_threads_) thread.join();
    blocking_threads_.clear();
}

// Safe after stop_host has already stopped the runtime: the second stop() finds empty thread lists
// and unjoinable threads.
HostRuntime::~HostRuntime() { stop(); }

// COMPUTERNAME is tried before HOSTNAME, and the OS default is used only when neither is set.
std::string resolve_host_name(const Environment& env, const HostOs& os) {
    if (auto name = env.get("COMPUTERNAME")) return *name;
    if (auto name = env.get("HOSTNAME")) return *name;
    return os.default_host_name();
}

Result<StartupOutcome> start_host(const HostPlatform& platform, const HostOptions& options) {
    // Initialises the crypto library before the identity and the store use keys.
    crypto_init();
    StartupOutcome outcome;
    StartupReport& report = outcome.report;
    report.data_dir = data_dir(platform.env, platform.fs.separator());
    // A damaged data file is moved aside and said once; one that cannot be
    // read stops the start, naming it.
    KORVEX_TRY(Loaded<HostIdentity> identity_load,
               load_or_create_identity_noted(platform.fs, platform.protector, platform.rng, report.data_dir));
    if (identity_load.notice) report.notices.push_back(*identity_load.notice);
    HostIdentity identity = std::move(identity_load.value);
    // Loaded after the identity because the store's MAC key is derived from identity.seed.
    KORVEX_TRY(Loaded<PairedStore> store_load, load_store_noted(platform.fs, report.data_dir, identity.seed));
    if (store_load.notice) report.notices.push_back(*store_load.notice);
    PairedStore store = std::move(store_load.value);

    // An early return from here on destroys outcome, and with it the runtime, whose destructor
    // stops it.
    outcome.runtime = std::make_unique<HostRuntime>(platform.os, options.worker_threads, options.blocking_threads);
    asio::io_context& io = outcome.runtime->io();
    KORVEX_TRY(ListenerSet listeners, bind_listeners(platform.os, io, outcome.runtime->datagrams(), options.first_port, options.last_port));
    report.port = listeners.tcp_port;
    report.host_name = resolve_host_name(platform.env, platform.os);

    HostServices services{platform.fs, platform.rng, platform.clock, platform.input_sink, platform.sas, platform.os};
    auto shared = std::make_shared<HostShared>(services, std::move(identity), report.host_name, std::move(store));
    shared->set_ports(listeners.tcp_port, listeners.udp_port);
    // Each posted job waits store_refresh_delay on a timer of io, then runs on the blocking pool,
    // so the file write never ties up a network worker. The timer is kept alive by the shared_ptr
    // its own handler captures. The lambda holds io and the pool by reference, which is why
    // stop_host clears the poster before it destroys the runtime.
    shared->store_writer().set_poster([&io, &pool = outcome.runtime->blocking(),
                                       delay = options.store_refresh_delay](std::function<void()> job) {
        auto timer = std::make_shared<asio::steady_timer>(io, delay);
        timer->async_wait([timer, &pool, job = std::move(job)](std::error_code) mutable {
            asio::post(pool, std::move(job));
        });
    });
    // A missing or damaged mapping file gives the defaults, one that cannot
    // be read stops the start; the probe of the driver may take seconds, so
    // neither runs under the lock.
    KORVEX_TRY(const Loaded<GamepadMapping> mapping_load, load_mapping_noted(platform.fs, report.data_dir));
    if (mapping_load.notice) report.notices.push_back(*mapping_load.notice);
    const GamepadMapping& mapping = mapping_load.value;
    shared->with_core([&](LockedCore& locked) { install_mapping(locked.input, locked.gamepad, mapping); });
    // Without a pad bus there is no probe and no virtual pad to install.
    const PadProbe probe = platform.pad_bus ? probe_virtual_pad(*platform.pad_bus) : PadProbe{};
    const std::shared_ptr<VirtualPad>& pad = probe.pad;
    report.pad_probe = probe.result;
    if (pad) shared->with_core([&](LockedCore& locked) { install_virtual_pad(locked.input, locked.gamepad, pad); });

    // The first menu and the first handshakes already list the addresses.
    shared->endpoints().publish(collect_local_endpoints(platform.system));
    outcome.shared = shared;

    std::optional<AdvertisementConfig> advertisement;
    // A missing start_responder leaves the host unadvertised with no notice. A failing one records
    // its error both in the report and as a start-up notice.
    if (platform.start_responder) {
        auto responder = platform.start_responder();
        if (responder) {
            advertisement = AdvertisementConfig{shared->identity().host_id, report.host_name, shared->host_public(),
                                                listeners.tcp_port, std::shared_ptr<ServiceAdvertiser>(std::move(*responder)),
                                                std::string(shared->os_type())};
        } else {
            report.advertisement_error = responder.error().text;
            report.notices.push_back("Not advertised over mDNS: " + *report.advertisement_error);
        }
    }
    // Each callback holds the events object through its own shared_ptr, so it does not depend on
    // how long the callback's caller keeps `shared`.
    auto discovery = std::make_shared<DiscoveryCycle>(platform.system, platform.tailscale, shared->endpoints_handle(),
                                                      std::move(advertisement),
                                                      [events = shared->events().shared_from_this()] { events->status_changed(); },
                                                      [events = shared->events().shared_from_this()](const std::string& line) {
                                                          events->deliver(HostEvent{HostEvent::Kind::Notice, line, {}});
                                                      });

    auto watchdog_strand = asio::make_strand(io);
    auto watchdog_wake = std::make_shared<WakeSignal>(watchdog_strand);
    // HostShared keeps the wake-up so that other code can rouse the watchdog; stop_host drops it
    // before the runtime goes.
    shared->set_watchdog_wake(watchdog_wake);

    asio::io_context& session_io = outcome.runtime->sessions();
    // Connections are accepted on io but their sessions run on session_io. IPv4 listeners are
    // always spawned, and IPv6 ones only when they were bound.
    asio::co_spawn(io, run_accept_loop(std::move(listeners.tcp_v4), session_io, shared), asio::detached);
    if (listeners.tcp_v6)
        asio::co_spawn(io, run_accept_loop(std::move(*listeners.tcp_v6), session_io, shared), asio::detached);
    asio::io_context& datagram_io = outcome.runtime->datagrams();
    spawn_datagram_task(datagram_io, std::move(listeners.udp_v4), shared);
    if (listeners.udp_v6) spawn_datagram_task(datagram_io, std::move(*listeners.udp_v6), shared);
    auto motion_strand = asio::make_strand(io);
    auto motion_wake = std::make_shared<WakeSignal>(motion_strand);
    shared->with_core([&](LockedCore& locked) {
        // The gamepad holds the wake-up only weakly, so the core does not keep it alive, and once
        // it is gone the callback does nothing.
        locked.gamepad.set_motion_started([weak = std::weak_ptr<WakeSignal>(motion_wake)] {
            if (auto wake = weak.lock()) wake->notify();
        });
    });
    asio::co_spawn(motion_strand, run_motion_task(shared, std::move(motion_wake)), asio::detached);
    asio::co_spawn(watchdog_strand, run_input_watchdog(shared, watchdog_wake), asio::detached);
    spawn_discovery(io, outcome.runtime->blocking(), std::move(discovery), shared);

    // Threads start only now, after every task is queued and the store poster is set.
    outcome.runtime->start();
    return outcome;
}

void stop_host(StartupOutcome& outcome) {
    // Tasks first: an event dispatched after the release would press a key
    // that stays down once the process has gone.
    if (outcome.runtime) outcome.runtime->stop();
    if (outcome.shared) {
        outcome.shared->with_core([](LockedCore& locked) {
            locked.input.release_all();
            // Sessions stopped with the runtime never ran their clean-up;
            // their entries and the watchdog's wake-up hold timers of the
            // runtime's io_context, so they must go before it does.
            locked.sessions.clear();
        });
        // The poster refers to the runtime's io_context and pool, so it is cleared before the
        // runtime is destroyed. flush() then writes any refresh that is still waiting.
        outcome.shared->set_watchdog_wake(nullptr);
        outcome.shared->store_writer().set_poster(nullptr);
        outcome.shared->store_writer().flush();
    }
    // Destroyed last; its destructor's stop() finds everything already joined.
    outcome.runtime.reset();
}

RunningHost::RunningHost(std::unique_ptr<State> state) : state_(std::move(state)) {}
RunningHost::~RunningHost() = default;
RunningHost::RunningHost(RunningHost&&) noexcept = default;

HostControl& RunningHost::control() { return state_->control; }
const StartupReport& RunningHost::report() const { return state_->outcome.report; }

RunningHost::State& running_state(RunningHost& host) { return *host.state_; }

Result<RunningHost> start_running_host(const HostPlatform& platform, const HostOptions& options) {
    KORVEX_TRY(StartupOutcome outcome, start_host(platform, options));
    // The RunningHost state takes over the whole outcome, and the fs it keeps is the platform's,
    // which must outlive the host.
    return Result<RunningHost>(std::in_place, std::make_unique<RunningHost::State>(std::move(outcome), platform.fs));
}

}  // namespace korvex::host
