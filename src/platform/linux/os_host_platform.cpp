// The Linux host's seams: the portal in a Wayland session, XTest in an X11
// one (else the null sink), the uinput gamepad, Avahi, the owner-only
// identity file.
#include <optional>

#include "core/ports/clock.h"
#include "core/ports/environment.h"
#include "core/ports/file_system.h"
#include "core/ports/host_os.h"
#include "core/ports/input_sink.h"
#include "platform/os_host_platform.h"
#include "platform/linux/uinput_pad_bus.h"
#include "core/state/data_files.h"
#include "platform/linux/linux_host_platform.h"
#include "core/ports/random_source.h"
#include "core/ports/sas_action.h"
#include "core/ports/secret_protector.h"
#include "core/ports/system_info.h"
#include "core/ports/tailscale_client.h"

namespace korvex {
namespace {

// Owns every object the HostPlatform refers to: the chosen sink, the protector, the system info,
// the Tailscale client and the pad bus.
class PosixHostPlatform final : public OsHostPlatform {
public:
    // Members are built in declaration order, so the input choice, and any notice it gives, comes
    // before the protector, the system info, the Tailscale client and the pad bus.
    PosixHostPlatform(std::function<void(const std::string&)> notice, posix::InputRequest input)
        : chosen_(posix::choose_input_sink({input, data_dir(os_environment(), '/'), std::move(notice)})),
          protector_(make_os_secret_protector()),
          system_(make_os_system_info()),
          tailscale_(make_os_tailscale_client()),
          pad_bus_(posix::make_uinput_pad_bus()) {
        // The HostPlatform is built in the body, once every member it points into exists. This is
        // why it sits in an optional instead of being set in the initialiser list.
        platform_.emplace(HostPlatform{os_file_system(), os_random(), system_clock(), os_environment(),
                                            *protector_, *chosen_.sink, os_sas_action(), os_host_os(), *system_, *tailscale_,
                                            &start_os_service_advertiser, pad_bus_.get()});
    }

    // The constructor always sets platform_, so the dereference has a value.
    const HostPlatform& host_platform() const override { return *platform_; }
    // Calls the chosen sink's description function each time, so a portal's current state is
    // shown.
    std::string input_description() const override { return chosen_.description(); }
    // At most two lines: the input fallback notice, and a gamepad line when the uinput bus gives a
    // reason for being unavailable. An empty reason adds nothing.
    std::vector<std::string> start_notices() const override {
        std::vector<std::string> notices;
        if (chosen_.notice) notices.push_back(*chosen_.notice);
        if (!pad_bus_->unavailable_reason().empty())
            notices.push_back("No virtual gamepad: " + pad_bus_->unavailable_reason() +
                              "; the gamepad goes through the keyboard/mouse mapping.");
        return notices;
    }

private:
    posix::ChosenInputSink chosen_;
    std::unique_ptr<SecretProtector> protector_;
    std::unique_ptr<SystemInfo> system_;
    std::unique_ptr<TailscaleClient> tailscale_;
    std::unique_ptr<posix::UinputPadBus> pad_bus_;
    // Declared last, so it is destroyed first, before the objects its references point at.
    std::optional<HostPlatform> platform_;
};

}  // namespace

// The generic entry point always uses Automatic input; make_linux_host_platform lets the caller
// choose.
std::unique_ptr<OsHostPlatform> make_os_host_platform(std::function<void(const std::string&)> notice) {
    return std::make_unique<PosixHostPlatform>(std::move(notice), posix::InputRequest::Automatic);
}

namespace posix {

std::unique_ptr<OsHostPlatform> make_linux_host_platform(std::function<void(const std::string&)> notice,
                                                         InputRequest input) {
    return std::make_unique<PosixHostPlatform>(std::move(notice), input);
}

}  // namespace posix

}  // namespace korvex
