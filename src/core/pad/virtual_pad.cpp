/*
 * Converts a client PadState into the controller's report and drives one target on an opened bus.
 * xusb_report maps client button bits through kButtons and ORs in d-pad bits. VirtualPad sends
 * every bus call through one mutex, and serial_ 0 means nothing is plugged in. probe_virtual_pad
 * opens the bus, plugs in and waits for readiness, returning the pad only when Ready;
 * pad_absence_reason turns each other result into menu words.
 */
#include "core/pad/virtual_pad.h"

#include <iterator>

namespace korvex {
namespace {

// Client button bit -> report button bit.
constexpr struct {
    // The bit as the client sends it; client bits missing from this table are dropped.
    std::uint16_t client;
    std::uint16_t report;
} kButtons[] = {
    {0x001, 0x1000},  // A
    {0x002, 0x2000},  // B
    {0x004, 0x4000},  // X
    {0x008, 0x8000},  // Y
    {0x010, 0x0100},  // LB
    {0x020, 0x0200},  // RB
    {0x040, 0x0040},  // L3
    {0x080, 0x0080},  // R3
    {0x100, 0x0010},  // Start
    {0x200, 0x0020},  // Back
    {0x400, 0x0400},  // Guide
};

// D-pad 0..8 (clockwise from 1 = up) -> report bits up 1, down 2, left 4, right 8.
constexpr std::uint16_t kDpadBits[9] = {0x0000, 0x0001, 0x0009, 0x0008, 0x000A, 0x0002, 0x0006, 0x0004, 0x0005};

}  // namespace

// Example: buttons 0x011 (A and Start) with dpad 2 gives 0x1000 | 0x0010 | 0x0009 = 0x1019, that
// is, A, Start, up and right.
XusbReport xusb_report(const PadState& state) {
    XusbReport r;
    for (const auto& b : kButtons) {
        if ((state.buttons & b.client) != 0) r.buttons |= b.report;
    }
    // Index 0 adds no bits, and 9 or more is skipped, which keeps the table read in bounds.
    if (state.dpad < std::size(kDpadBits)) r.buttons |= kDpadBits[state.dpad];
    r.left_trigger = state.left_trigger;
    r.right_trigger = state.right_trigger;
    r.lx = state.lx;
    r.ly = state.ly;
    r.rx = state.rx;
    r.ry = state.ry;
    return r;
}

VirtualPad::VirtualPad(std::unique_ptr<PadBusDevice> device) : device_(std::move(device)) {}

// Taking the lock means no submit or wait is still using the device when it is unplugged and
// reset.
VirtualPad::~VirtualPad() {
    std::lock_guard lock(mutex_);
    if (serial_ != 0 && device_) device_->unplug(serial_);
    serial_ = 0;
    device_.reset();
}

Status VirtualPad::plug_in() {
    std::lock_guard lock(mutex_);
    if (serial_ != 0) return fail("the virtual controller is already plugged in");
    if (!device_) return fail("no bus device");
    // A refused serial is tried with the next one, so the first accepted serial is kept. If all
    // are refused, serial_ stays 0 and the destructor unplugs nothing.
    for (std::uint32_t serial = 1; serial <= kLastPadSerial; ++serial) {
        if (device_->plug_in(serial)) {
            serial_ = serial;
            return {};
        }
    }
    return fail("the bus accepted no serial number");
}

PadReadiness VirtualPad::wait_until_ready(std::chrono::milliseconds bound) {
    std::lock_guard lock(mutex_);
    // The lock is held for the whole wait, so submissions block until it ends.
    if (serial_ == 0 || !device_) return PadReadiness::Failed;
    return device_->wait_until_ready(serial_, bound);
}

void VirtualPad::submit_pad_state(const PadState& state) {
    std::lock_guard lock(mutex_);
    if (serial_ == 0 || !device_) return;
    (void)device_->submit_report(serial_, xusb_report(state));
}

std::uint32_t VirtualPad::serial() const {
    std::lock_guard lock(mutex_);
    return serial_;
}

PadProbe probe_virtual_pad(PadBus& bus, std::chrono::milliseconds ready_bound) {
    std::unique_ptr<PadBusDevice> device = bus.open();
    if (!device) return {nullptr, PadProbeResult::NoBus};
    auto pad = std::make_shared<VirtualPad>(std::move(device));
    // On failure, dropping the pad unplugs what was plugged in and closes the bus.
    if (!pad->plug_in()) return {nullptr, PadProbeResult::Failed};
    switch (pad->wait_until_ready(ready_bound)) {
        case PadReadiness::Ready: return {std::move(pad), PadProbeResult::Ready};
        // Dropping the pad here unplugs the target that timed out.
        case PadReadiness::TimedOut: return {nullptr, PadProbeResult::NotReady};
        case PadReadiness::Failed: break;
    }
    return {nullptr, PadProbeResult::Failed};
}

std::shared_ptr<VirtualPad> open_virtual_pad(PadBus& bus, std::chrono::milliseconds ready_bound) {
    return probe_virtual_pad(bus, ready_bound).pad;
}

std::string_view pad_absence_reason(PadProbeResult result, const OsTerms& terms) {
    switch (result) {
        case PadProbeResult::Ready: return {};
        case PadProbeResult::NoBus: return terms.no_virtual_pad;
        case PadProbeResult::NotReady: return "did not become ready";
        case PadProbeResult::Failed: return "could not be plugged in";
    }
    // Only reached for a value outside the enumerators.
    return terms.no_virtual_pad;
}

}  // namespace korvex
