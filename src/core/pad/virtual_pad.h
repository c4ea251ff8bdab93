#pragma once
// The virtual wired Xbox 360 controller over the PadBus seam: the
// conversion of PadState into its report, the plugged-in target, and the
// start-up probe.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/base/error.h"
#include "core/base/os_terms.h"
#include "core/input/pad_output.h"
#include "core/ports/pad_bus.h"

namespace korvex {

inline constexpr std::uint32_t kLastPadSerial = 65534;

// The bus may hold the wait until ready for ever; start-up gives up after
// this long. The very first plug-in may wait for Windows to install the
// controller's driver, which can take well over 5 s.
inline constexpr std::chrono::milliseconds kPadReadyWaitBound{20000};

// Buttons by the report's bit table, d-pad bits ORed in (up 1, down 2, left 4,
// right 8; values outside 1..8 add none), sticks and triggers copied.
XusbReport xusb_report(const PadState& state);

// One plugged-in (or not yet plugged-in) target on an opened bus. All calls
// to the bus go through its own mutex, one at a time.
class VirtualPad {
public:
    explicit VirtualPad(std::unique_ptr<PadBusDevice> device);
    // Unplugs the target if it is plugged in, then closes the bus.
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;

    // Tries serials 1 .. 65534 until the bus accepts one. Refused when already
    // plugged in.
    Status plug_in();
    // The bus's answer; Failed when not plugged in.
    PadReadiness wait_until_ready(std::chrono::milliseconds bound);

    // Converts and submits; nothing while not plugged in. A failed report is
    // lost: the next change sends a complete state again.
    void submit_pad_state(const PadState& state);
    void submit_neutral() { submit_pad_state(PadState{}); }

    std::uint32_t serial() const;
    std::uint16_t vendor_id() const { return kPadVendorId; }
    std::uint16_t product_id() const { return kPadProductId; }

private:
    mutable std::mutex mutex_;
    std::unique_ptr<PadBusDevice> device_;
    std::uint32_t serial_ = 0;  // 0: not plugged in
};

// How the start-up probe ended.
enum class PadProbeResult {
    Ready,     // a target plugged in and ready
    NoBus,     // the bus could not be opened: the driver is missing
    NotReady,  // plugged in, but not ready within the bound
    Failed,    // the bus refused every serial, or the readiness request failed
};

struct PadProbe {
    std::shared_ptr<VirtualPad> pad;  // set only when Ready
    PadProbeResult result = PadProbeResult::NoBus;
};

// The start-up probe, steps 1 to 7: the bus opened, a target plugged in and
// ready. No pad on any failure (the target is then unplugged and the bus
// closed). Step 8, installing it, is install_virtual_pad (core/pad/engine.h).
PadProbe probe_virtual_pad(PadBus& bus, std::chrono::milliseconds ready_bound = kPadReadyWaitBound);
std::shared_ptr<VirtualPad> open_virtual_pad(PadBus& bus, std::chrono::milliseconds ready_bound = kPadReadyWaitBound);

// Why there is no virtual controller, in words that follow "Virtual
// controller" in a menu: the system's missing driver only when the bus could
// not be opened; a controller that did not become ready or could not be
// plugged in says so, since a reinstall would not help. Empty when Ready.
std::string_view pad_absence_reason(PadProbeResult result, const OsTerms& terms);

}  // namespace korvex
