#pragma once
// The host library's one door, for its faces (the Windows tray, the Linux
// console) and its behaviour tests: start a host from the platform's seams
// and options, then see and steer it through HostControl. Everything behind
// it (shared state, sessions, listeners, tasks) is the library's own, in
// host/private/, which a face cannot include.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/pad/mapping.h"
#include "core/pad/virtual_pad.h"
#include "core/state/host_core.h"
#include "core/ports/host_platform.h"

namespace korvex {
class FileSystem;
}

namespace korvex::host {

class HostShared;
class RunningHost;

inline constexpr std::uint16_t kFirstPort = 49182;
inline constexpr std::uint16_t kLastPort = 49192;

struct HostOptions {
    // The ports tried in order; 0..0 asks the system for any (tests).
    std::uint16_t first_port = kFirstPort;
    std::uint16_t last_port = kLastPort;
    unsigned worker_threads = 4;
    unsigned blocking_threads = 3;
    // How long an authentication's lastSeenUnix refresh waits before it is
    // written, taking every refresh of that time along: what a crash may
    // lose of them.
    std::chrono::milliseconds store_refresh_delay{1000};
};

// What the start-up found, for the face to tell the user.
struct StartupReport {
    std::string host_name;
    std::string data_dir;
    std::uint16_t port = 0;
    // Why the host is not advertised over mDNS, when it is not.
    std::optional<std::string> advertisement_error;
    // How the virtual controller's probe ended.
    PadProbeResult pad_probe = PadProbeResult::NoBus;
    // Lines to show once at start-up: a damaged data file moved aside, the
    // advertisement's failure.
    std::vector<std::string> notices;
};

struct DeviceStatus {
    std::string client_id;
    std::string name;  // the stored device name, unchanged
    bool online = false;  // a session of this client is established
};

struct PadStatus {
    bool virtual_pad_plugged = false;  // a virtual controller exists
    PadOutputMode output = PadOutputMode::KeyboardMouse;  // the output in use
    Preset preset = Preset::Shooter;
    // How the start-up probe ended: why there is none, when there is none.
    PadProbeResult probe = PadProbeResult::NoBus;
};

struct HostStatus {
    std::string host_name;
    std::string lan_text;        // first IPv4, else first address, else "Not connected"
    std::string tailscale_text;  // the same rule
    std::vector<DeviceStatus> devices;  // store order
    std::optional<std::string> controller;  // display name of the device in control
    PadStatus pad;
};

// An open pairing code as the faces show it: nobody parses the URI back or
// groups the code by hand.
struct PairingOffer {
    std::string code;            // six digits
    std::string code_groups;     // "123 456"
    std::string lan_line;        // "LAN: 192.168.1.20:49182", "LAN: -"
    std::string tailscale_line;  // "Tailscale: 100.64.0.7:49182", "Tailscale: Not connected"
    std::string fingerprint_line;  // "Fingerprint: 1a2b3c4d5e6f7a8b", checked with a typed code
    std::string uri;             // the korvex://pair URI, for the QR code
};

// A subscription to the host's events; destroying it (or reset) ends it.
// After that the listener is never called again, and a call in progress on
// another thread has returned.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (auto cancel = std::exchange(cancel_, {})) cancel();
    }

private:
    std::function<void()> cancel_;
};

// What the host's faces may see and do. Every read is a snapshot taken
// under the host lock and released before the face draws anything.
class HostControl {
public:
    HostControl(const HostControl&) = delete;
    HostControl& operator=(const HostControl&) = delete;

    HostStatus status() const;

    // Each host event (a device connected, paired, ...), on the runtime
    // thread that caused it, outside the host lock. A listener may use this
    // control; it must not wait for another thread's event.
    [[nodiscard]] Subscription subscribe(std::function<void(const HostEvent&)> listener);
    // Something status() reports changed (the addresses).
    [[nodiscard]] Subscription on_status_changed(std::function<void()> listener);

    // Removes the device and ends its sessions; the error says when the
    // shortened list could not be saved (the sessions end either way).
    Status remove_device(const std::string& client_id);

    // A fresh pairing code replaces any open one and is returned;
    // withdrawing leaves none.
    std::string start_pairing();
    void withdraw_pairing();
    // The offer of `code` (the code start_pairing gave) with the host's
    // current endpoints.
    PairingOffer pairing_offer(const std::string& code) const;

    // Installs at once; the result is that of saving the mapping file.
    Status choose_preset(Preset preset);
    Status choose_pad_output(PadOutputMode output);
    // The active gamepad mapping.
    GamepadMapping mapping() const;
    // Makes `mapping` active at once, then writes it; the result is that of
    // writing (the mapping stays active either way).
    Status install_mapping(const GamepadMapping& mapping);

    // Lets go of every key and button clients hold.
    void release_held_input();
    // The process is about to end without the host's orderly stop (a stop
    // signal, the user's session ending): lets go of held input and writes
    // the store if a refresh is still waiting. The host keeps running.
    void prepare_for_exit();

    // Built by the running host alone.
    HostControl(std::shared_ptr<HostShared> shared, FileSystem& fs, std::string data_dir, PadProbeResult pad_probe);

private:
    std::shared_ptr<HostShared> shared_;
    FileSystem& fs_;
    std::string data_dir_;
    PadProbeResult pad_probe_;
};

// A started host. Destroying it stops every task, releases everything
// clients still hold and writes the store if a refresh is still waiting.
// Moving leaves the source empty (its destruction then does nothing).
class RunningHost {
public:
    struct State;
    explicit RunningHost(std::unique_ptr<State> state);
    ~RunningHost();
    RunningHost(RunningHost&&) noexcept;
    RunningHost& operator=(RunningHost&&) = delete;
    RunningHost(const RunningHost&) = delete;
    RunningHost& operator=(const RunningHost&) = delete;

    HostControl& control();
    const StartupReport& report() const;
    std::uint16_t port() const { return report().port; }
    const std::string& data_dir() const { return report().data_dir; }

private:
    friend State& running_state(RunningHost& host);
    std::unique_ptr<State> state_;
};

// Starts the host on `platform`'s seams, which must outlive it; the error
// of the first step that failed (the data folder, the identity, the ports).
Result<RunningHost> start_running_host(const HostPlatform& platform, const HostOptions& options = {});

}  // namespace korvex::host
