#pragma once
// The OS services a host starts from, all behind their seams: the one way the
// host reaches the machine. platform/ builds one without seeing the host.
#include <functional>
#include <memory>

#include "core/base/error.h"
#include "core/ports/service_advertiser.h"

namespace korvex {
class Clock;
class Environment;
class FileSystem;
class HostOs;
class InputSink;
class PadBus;
class RandomSource;
class SasAction;
class SecretProtector;
class SystemInfo;
class TailscaleClient;

struct HostPlatform {
    FileSystem& fs;
    RandomSource& rng;
    const Clock& clock;
    const Environment& env;
    SecretProtector& protector;
    InputSink& input_sink;
    SasAction& sas;
    // Its name, kind, threads and socket settings.
    const HostOs& os;
    // Discovery's seams; they must outlive the runtime.
    SystemInfo& system;
    TailscaleClient& tailscale;
    // Starts the mDNS responder; empty or failing: no advertisement.
    std::function<Result<std::unique_ptr<ServiceAdvertiser>>()> start_responder;
    // The virtual gamepad driver's bus; none: the mapping is always used.
    PadBus* pad_bus = nullptr;
};

}  // namespace korvex
