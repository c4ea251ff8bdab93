#pragma once
// The seams of one host in memory: files, environment, protector, a
// recording input sink, the secure-attention fake and discovery's fakes,
// bundled as the host starts from them. Assembled here once for every test
// that starts a host.
#include "core/ports/clock.h"
#include "core/ports/random_source.h"
#include "host/host.h"
#include "support/discovery_fakes.h"
#include "support/fakes.h"
#include "support/input_fakes.h"

namespace korvex::test {

struct FakeHostPlatform {
    MemoryFileSystem fs;
    FakeEnvironment env;
    FakeProtector protector;
    RecordingSink sink;
    FakeSas sas;
    FakeSystemInfo system;
    FakeTailscaleClient tailscale;
    host::HostPlatform platform{fs, os_random(), system_clock(), env, protector, sink, sas, system, tailscale, nullptr};

    // Data in "data", reached on loopback.
    FakeHostPlatform() {
        env.vars["RC_DATA_DIR"] = "data";
        system.addresses = ips({"127.0.0.1"});
    }
    FakeHostPlatform(const FakeHostPlatform&) = delete;
    FakeHostPlatform& operator=(const FakeHostPlatform&) = delete;
};

}  // namespace korvex::test
