// The Windows host's seams: SendInput, DPAPI, the virtual gamepad bus,
// DnsServiceRegister.
#include <optional>

#include "core/ports/clock.h"
#include "core/ports/environment.h"
#include "core/ports/file_system.h"
#include "core/ports/host_os.h"
#include "core/ports/input_sink.h"
#include "platform/os_host_platform.h"
#include "core/ports/pad_bus.h"
#include "core/ports/random_source.h"
#include "core/ports/sas_action.h"
#include "core/ports/secret_protector.h"
#include "core/ports/system_info.h"
#include "core/ports/tailscale_client.h"
#include "platform/win32/elevation.h"

namespace korvex {
namespace {

// The elevated host's environment: its data folder is the protected one,
// whatever RC_DATA_DIR or APPDATA say (the user sets both); the rest as is.
class ElevatedEnvironment final : public Environment {
public:
    explicit ElevatedEnvironment(std::string data_dir) : data_dir_(std::move(data_dir)) {}
    std::optional<std::string> get(std::string_view name) const override {
        if (name == "RC_DATA_DIR") return data_dir_;
        if (name == "APPDATA" || name == "XDG_CONFIG_HOME" || name == "HOME") return std::nullopt;
        return os_environment().get(name);
    }

private:
    std::string data_dir_;
};

class Win32HostPlatform final : public OsHostPlatform {
public:
    // `protected_dir`: the elevated host's folder, read through a file
    // system that refuses planted files; empty: the user's own.
    explicit Win32HostPlatform(const std::string& protected_dir)
        : sink_(make_os_input_sink()),
          protector_(make_os_secret_protector()),
          system_(make_os_system_info()),
          tailscale_(make_os_tailscale_client()),
          pad_bus_(make_os_pad_bus()) {
        FileSystem* fs = &os_file_system();
        const Environment* env = &os_environment();
        if (!protected_dir.empty()) {
            protected_fs_ = win32::make_protected_file_system(os_file_system());
            elevated_env_ = std::make_unique<ElevatedEnvironment>(protected_dir);
            fs = protected_fs_.get();
            env = elevated_env_.get();
        }
        platform_.emplace(HostPlatform{*fs, os_random(), system_clock(), *env,
                                            *protector_, *sink_, os_sas_action(), os_host_os(), *system_, *tailscale_,
                                            &start_os_service_advertiser, pad_bus_.get()});
    }

    const HostPlatform& host_platform() const override { return *platform_; }
    std::string input_description() const override { return "SendInput"; }
    // The tray tells of a missing bus driver from the probe's result.
    std::vector<std::string> start_notices() const override { return {}; }

private:
    std::unique_ptr<FileSystem> protected_fs_;
    std::unique_ptr<Environment> elevated_env_;
    std::unique_ptr<InputSink> sink_;
    std::unique_ptr<SecretProtector> protector_;
    std::unique_ptr<SystemInfo> system_;
    std::unique_ptr<TailscaleClient> tailscale_;
    std::unique_ptr<PadBus> pad_bus_;
    std::optional<HostPlatform> platform_;
};

}  // namespace

// Windows reports nothing later through `notice`: its sink shows nothing.
std::unique_ptr<OsHostPlatform> make_os_host_platform(std::function<void(const std::string&)>) {
    return std::make_unique<Win32HostPlatform>(std::string());
}

std::unique_ptr<OsHostPlatform> win32::make_elevated_host_platform(const std::string& protected_dir) {
    return std::make_unique<Win32HostPlatform>(protected_dir);
}

}  // namespace korvex
