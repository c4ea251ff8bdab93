#pragma once
// The seams of one host in memory: files, environment, protector, a
// recording input sink, the secure-attention fake and discovery's fakes,
// bundled as the host starts from them. Assembled here once for every test
// that starts a host.
#include <mutex>
#include <string>

#include "core/ports/clock.h"
#include "core/ports/host_os.h"
#include "core/ports/random_source.h"
#include "host/host.h"
#include "support/discovery_fakes.h"
#include "support/fakes.h"
#include "support/input_fakes.h"

namespace korvex::test {

// This machine's, except the kind of device, which a test sets (a battery
// that shows up after the start).
class FakeHostOs final : public HostOs {
public:
    void set_device_type(std::string type) {
        std::lock_guard lock(mutex_);
        device_type_ = std::move(type);
    }
    std::string default_host_name() const override { return os_host_os().default_host_name(); }
    std::string device_type() const override {
        std::lock_guard lock(mutex_);
        return device_type_;
    }
    const OsTerms& terms() const override { return os_host_os().terms(); }
    void set_thread_role(ThreadRole role) const override { os_host_os().set_thread_role(role); }
    void prepare_stream_listener(std::uintptr_t socket) const override { os_host_os().prepare_stream_listener(socket); }
    void prepare_datagram_socket(std::uintptr_t socket) const override { os_host_os().prepare_datagram_socket(socket); }
    void end_connection(std::uintptr_t socket) const override { os_host_os().end_connection(socket); }

private:
    mutable std::mutex mutex_;
    std::string device_type_ = "desktop";
};

struct FakeHostPlatform {
    MemoryFileSystem fs;
    FakeEnvironment env;
    FakeProtector protector;
    RecordingSink sink;
    FakeSas sas;
    FakeSystemInfo system;
    FakeTailscaleClient tailscale;
    FakeHostOs os;
    HostPlatform platform{fs, os_random(), system_clock(), env, protector, sink, sas, os, system, tailscale, nullptr};

    // Data in "data", reached on loopback.
    FakeHostPlatform() {
        env.vars["RC_DATA_DIR"] = "data";
        system.addresses = ips({"127.0.0.1"});
    }
    FakeHostPlatform(const FakeHostPlatform&) = delete;
    FakeHostPlatform& operator=(const FakeHostPlatform&) = delete;
};

}  // namespace korvex::test
