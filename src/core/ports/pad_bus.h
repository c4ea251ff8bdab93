#pragma once
// The PadBus seam: the bus virtual controllers are plugged into, spoken in
// states. The bus is opened (or there is none), a controller is plugged in
// under a serial number, waited for until it is ready, sent reports and
// unplugged. On Windows the bus is the virtual-bus driver, spoken to in its
// own requests (core/pad/bus_requests.h); on Linux a uinput device. The probe's
// rules and the conversion of pad state into reports are portable
// (core/pad/virtual_pad.h).
#include <chrono>
#include <cstdint>
#include <memory>

namespace korvex {

// Every controller plugged in is a wired Xbox 360 controller with these ids.
inline constexpr std::uint16_t kPadVendorId = 0x045E;
inline constexpr std::uint16_t kPadProductId = 0x028E;

// The state of the controller, as its report carries it: buttons by the
// report's bit table (d-pad up 1, down 2, left 4, right 8, Start 0x10, Back
// 0x20, L3 0x40, R3 0x80, LB 0x100, RB 0x200, Guide 0x400, A 0x1000, B 0x2000,
// X 0x4000, Y 0x8000), triggers 0..255, sticks with y growing upwards.
struct XusbReport {
    std::uint16_t buttons = 0;
    std::uint8_t left_trigger = 0;
    std::uint8_t right_trigger = 0;
    std::int16_t lx = 0, ly = 0, rx = 0, ry = 0;
    friend bool operator==(const XusbReport&, const XusbReport&) = default;
};

// How waiting for a plugged-in controller ended.
enum class PadReadiness {
    Ready,     // it can take reports
    TimedOut,  // still not ready after the bound
    Failed,    // the bus said no (or nothing is plugged in under that serial)
};

// One opened bus. Destroying it closes it.
class PadBusDevice {
public:
    virtual ~PadBusDevice() = default;
    // Plugs in a controller under `serial` (1 and up); false when the bus
    // refuses it, the serial taken or the controller not created.
    virtual bool plug_in(std::uint32_t serial) = 0;
    // Waits at most `bound` for the controller under `serial` to be ready.
    virtual PadReadiness wait_until_ready(std::uint32_t serial, std::chrono::milliseconds bound) = 0;
    // False when the report did not reach the controller.
    virtual bool submit_report(std::uint32_t serial, const XusbReport& report) = 0;
    virtual void unplug(std::uint32_t serial) = 0;
};

class PadBus {
public:
    virtual ~PadBus() = default;
    // The bus, opened; nothing when this machine has none the host can use
    // (the driver missing, the device out of reach).
    virtual std::unique_ptr<PadBusDevice> open() = 0;
};

// The bus of this OS (in korvex_platform): the driver's bus on Windows, a
// uinput device on Linux.
std::unique_ptr<PadBus> make_os_pad_bus();

}  // namespace korvex
