/*
 * Implements HostControl on top of HostShared. Each member takes the host lock through with_core
 * only for the core data it needs. Endpoint reads, URI building and mapping writes by
 * install_mapping run after the lock is released. Pad commands take the lock one step at a time
 * through gamepad_step.
 */
#include "host/host.h"


#include "core/pad/commands.h"
#include "core/protocol/pairing_offer_text.h"
#include "core/protocol/pairing_uri.h"
#include "core/reach/endpoints.h"
#include "host/private/endpoint_text.h"
#include "host/private/host_shared.h"

namespace korvex::host {

HostControl::HostControl(std::shared_ptr<HostShared> shared, FileSystem& fs, std::string data_dir,
                         PadProbeResult pad_probe)
    : shared_(std::move(shared)), fs_(fs), data_dir_(std::move(data_dir)), pad_probe_(pad_probe) {}

HostStatus HostControl::status() const {
    HostStatus status = shared_->with_core([](LockedCore& locked) {
        HostStatus s;
        for (const auto& record : locked.core.store.clients) {
            bool online = false;
            // A device counts as online when any session entry carries its client id. An input
            // owner with no session entry leaves controller empty.
            for (const auto& [id, entry] : locked.sessions) online = online || entry.client_id == record.client_id;
            s.devices.push_back({record.client_id, record.device_name, online});
        }
        if (auto owner = locked.input.owner()) {
            if (auto it = locked.sessions.find(*owner); it != locked.sessions.end())
                s.controller = it->second.display_name;
        }
        s.pad.virtual_pad_plugged = locked.gamepad.has_virtual_pad();
        s.pad.output =
            locked.gamepad.virtual_pad_in_use() ? PadOutputMode::VirtualController : PadOutputMode::KeyboardMouse;
        s.pad.preset = locked.gamepad.mapping().preset;
        return s;
    });
    // Filled in after the lock is released: the probe result fixed at construction, the host name
    // and the current endpoint snapshot.
    status.pad.probe = pad_probe_;
    status.host_name = shared_->host_name();
    EndpointSummary summary = endpoint_summary(*shared_);
    status.lan_text = std::move(summary.lan);
    status.tailscale_text = std::move(summary.tailscale);
    return status;
}

Subscription HostControl::subscribe(std::function<void(const HostEvent&)> listener) {
    return Subscription(shared_->events().add_event_listener(std::move(listener)));
}

Subscription HostControl::on_status_changed(std::function<void()> listener) {
    return Subscription(shared_->events().add_status_listener(std::move(listener)));
}

Status HostControl::remove_device(const std::string& client_id) {
    return shared_->with_core([&](LockedCore& locked) { return remove_client(*shared_, locked, client_id); });
}

std::string HostControl::start_pairing() {
    return shared_->with_core(
        [&](LockedCore& locked) { return new_pairing_code(locked.core, shared_->services().rng); });
}

void HostControl::withdraw_pairing() {
    shared_->with_core([](LockedCore& locked) { clear_pairing_code(locked.core); });
}

// The code is not checked against the open one; any string given is shown and encoded. The lines
// and the URI come from the same PairingUri, so the text beside the QR code matches what the code
// encodes.
PairingOffer HostControl::pairing_offer(const std::string& code) const {
    PairingOffer offer;
    offer.code = code;
    offer.code_groups = group_code(code);
    const EndpointSnapshot snapshot = shared_->endpoints().read();
    PairingUri contents;
    contents.id = shared_->identity().host_id;
    contents.name = shared_->host_name();
    contents.os = shared_->os_type();
    contents.lan = choose_offer_endpoint(lan_endpoints(snapshot, shared_->tcp_port()));
    contents.ts = choose_offer_endpoint(tailscale_endpoints(snapshot, shared_->tcp_port()));
    contents.pk = shared_->host_public();
    contents.code = code;
    offer.lan_line = lan_line(contents.lan);
    offer.tailscale_line = tailscale_line(contents.ts);
    offer.fingerprint_line = fingerprint_line(contents.pk);
    offer.uri = build_pairing_uri(contents);
    return offer;
}

namespace {
// Returns a callable that runs f on the input and gamepad under one take of the lock. It captures
// shared by reference, so it must not outlive it.
auto gamepad_step(HostShared& shared) {
    return [&shared](auto f) {
        return shared.with_core([&](LockedCore& locked) { return f(locked.input, locked.gamepad); });
    };
}
}  // namespace

Status HostControl::choose_preset(Preset preset) {
    return run_preset_command(gamepad_step(*shared_), fs_, data_dir_, preset);
}

Status HostControl::choose_pad_output(PadOutputMode output) {
    return run_pad_output_command(gamepad_step(*shared_), fs_, data_dir_, output);
}

GamepadMapping HostControl::mapping() const {
    return shared_->with_core([](LockedCore& locked) { return locked.gamepad.mapping(); });
}

Status HostControl::install_mapping(const GamepadMapping& mapping) {
    // The mapping is installed under the lock and saved after it is released, so it stays active
    // even when the write fails.
    shared_->with_core([&](LockedCore& locked) { korvex::install_mapping(locked.input, locked.gamepad, mapping); });
    return save_mapping(fs_, data_dir_, mapping);
}

void HostControl::release_held_input() {
    shared_->with_core([](LockedCore& locked) { locked.input.release_all(); });
}

// Held input is released first, then any store refresh that is still waiting is written.
void HostControl::prepare_for_exit() {
    release_held_input();
    shared_->store_writer().flush();
}

}  // namespace korvex::host
