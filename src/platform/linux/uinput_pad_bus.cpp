/*
 * Turns controller reports into Linux input events through a uinput device, with every system call
 * routed through UinputSystem so they can be replaced. UinputPadBus::open opens /dev/uinput and
 * hands the descriptor to a UinputPadDevice; plug_in then declares the buttons and axes and
 * creates the device, submit_report writes only the differences from the previous report, and
 * unplug destroys the device. The bus and each device share one reason string, so a failure to
 * open or to create becomes visible through the bus. Capabilities must be declared before
 * UI_DEV_SETUP and UI_DEV_CREATE, and reports are accepted only between create and unplug.
 */
#include "platform/linux/uinput_pad_bus.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "core/ports/pad_bus.h"

namespace korvex::posix {
namespace {

// Report button bit -> evdev key, in the layout of the kernel's own driver
// for wired Xbox 360 controllers.
constexpr struct {
    std::uint16_t bit;
    std::uint16_t code;
} kButtons[] = {
    {0x1000, BTN_A},      {0x2000, BTN_B},     {0x4000, BTN_X},      {0x8000, BTN_Y},
    {0x0100, BTN_TL},     {0x0200, BTN_TR},    {0x0020, BTN_SELECT}, {0x0010, BTN_START},
    {0x0400, BTN_MODE},   {0x0040, BTN_THUMBL}, {0x0080, BTN_THUMBR},
};

struct Axis {
    std::uint16_t code;
    std::int32_t min, max, fuzz, flat;
};
constexpr Axis kAxes[] = {
    {ABS_X, -32768, 32767, 16, 128}, {ABS_Y, -32768, 32767, 16, 128}, {ABS_RX, -32768, 32767, 16, 128},
    {ABS_RY, -32768, 32767, 16, 128}, {ABS_Z, 0, 255, 0, 0},          {ABS_RZ, 0, 255, 0, 0},
    {ABS_HAT0X, -1, 1, 0, 0},         {ABS_HAT0Y, -1, 1, 0, 0},
};

// Every axis value of a report, in kAxes order. Y grows downwards here,
// upwards in the report: inverted within the range, as the kernel driver does.
std::array<std::int32_t, 8> axis_values(const XusbReport& r) {
    // Maps a signed 16-bit value onto the reversed range: 32767 becomes -32768 and -32768 becomes
    // 32767, so neither end overflows.
    auto down = [](std::int16_t v) { return -static_cast<std::int32_t>(v) - 1; };
    // Each hat axis is -1, 0 or 1: with bit 0x8 alone set hat_x is 1, with 0x4 alone it is -1, and
    // with both or neither it is 0.
    std::int32_t hat_x = ((r.buttons & 0x8) ? 1 : 0) - ((r.buttons & 0x4) ? 1 : 0);
    std::int32_t hat_y = ((r.buttons & 0x2) ? 1 : 0) - ((r.buttons & 0x1) ? 1 : 0);
    return {r.lx, down(r.ly), r.rx, down(r.ry), r.left_trigger, r.right_trigger, hat_x, hat_y};
}

input_event make_event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

class OsUinput final : public UinputSystem {
public:
    int open_device() override {
        int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Read errno before returning, while it still belongs to the failed open.
        return fd >= 0 ? fd : -errno;
    }
    int control(int fd, unsigned long request, std::uintptr_t arg) override {
        return ::ioctl(fd, request, arg) == 0 ? 0 : -errno;
    }
    bool write_events(int fd, std::span<const input_event> events) override {
        auto bytes = static_cast<ssize_t>(events.size_bytes());
        // A short write counts as a failure, just like an error.
        return ::write(fd, events.data(), events.size_bytes()) == bytes;
    }
    void close_device(int fd) override { ::close(fd); }
};

// One opened /dev/uinput: the bus of one controller.
class UinputPadDevice final : public PadBusDevice {
public:
    // reason is the string held by the bus, so a creation failure recorded here can be read
    // through UinputPadBus::unavailable_reason.
    UinputPadDevice(UinputSystem& system, int fd, std::shared_ptr<std::string> reason)
        : system_(system), fd_(fd), reason_(std::move(reason)) {}
    ~UinputPadDevice() override {
        // Only a created device is destroyed; the descriptor is closed in every case.
        if (created_) system_.control(fd_, UI_DEV_DESTROY, 0);
        system_.close_device(fd_);
    }

    // The serial names the controller for the caller only: there is one.
    bool plug_in(std::uint32_t) override {
        // The probe tries serial after serial; a device that could not be
        // created once is not tried again.
        if (created_ || create_failed_) return false;
        // A failed create leaves created_ false; the ioctls that already succeeded are not undone.
        if (int rc = create(); rc != 0) {
            create_failed_ = true;
            *reason_ = "the uinput device could not be created (" + std::string(std::strerror(-rc)) + ")";
            return false;
        }
        return true;
    }

    // A created device takes events at once.
    PadReadiness wait_until_ready(std::uint32_t, std::chrono::milliseconds) override {
        // Ready means plug_in succeeded; there is nothing to wait for.
        return created_ ? PadReadiness::Ready : PadReadiness::Failed;
    }

    bool submit_report(std::uint32_t, const XusbReport& report) override { return created_ && submit(report); }

    void unplug(std::uint32_t) override {
        if (created_) system_.control(fd_, UI_DEV_DESTROY, 0);
        created_ = false;
        // Resetting last_ makes the next device start from an all-zero state.
        last_ = XusbReport{};
    }

private:
    // 0, or -errno of the first call that failed.
    int create() {
        auto set = [&](unsigned long request, std::uintptr_t arg) { return system_.control(fd_, request, arg); };
        if (int rc = set(UI_SET_EVBIT, EV_KEY)) return rc;
        if (int rc = set(UI_SET_EVBIT, EV_ABS)) return rc;
        for (const auto& b : kButtons)
            if (int rc = set(UI_SET_KEYBIT, b.code)) return rc;
        for (const auto& a : kAxes) {
            if (int rc = set(UI_SET_ABSBIT, a.code)) return rc;
            // Each axis gets its range, fuzz and flat from kAxes before the device exists; the
            // kernel rejects this setup once the device has been created.
            uinput_abs_setup abs{};
            abs.code = a.code;
            abs.absinfo.minimum = a.min;
            abs.absinfo.maximum = a.max;
            abs.absinfo.fuzz = a.fuzz;
            abs.absinfo.flat = a.flat;
            if (int rc = set(UI_ABS_SETUP, reinterpret_cast<std::uintptr_t>(&abs))) return rc;
        }
        uinput_setup setup{};
        setup.id.bustype = BUS_USB;
        setup.id.vendor = kPadVendorId;
        setup.id.product = kPadProductId;
        setup.id.version = 0x0110;
        // setup is zeroed and at most UINPUT_MAX_NAME_SIZE - 1 bytes are copied, so the name
        // always stays NUL-terminated.
        std::strncpy(setup.name, kUinputPadName, UINPUT_MAX_NAME_SIZE - 1);
        if (int rc = set(UI_DEV_SETUP, reinterpret_cast<std::uintptr_t>(&setup))) return rc;
        if (int rc = set(UI_DEV_CREATE, 0)) return rc;
        created_ = true;
        // Starting from an all-zero last_, the first report sends every button and axis that
        // differs from zero.
        last_ = XusbReport{};
        return 0;
    }

    // Only what changed since the last report, then one SYN_REPORT.
    bool submit(const XusbReport& report) {
        std::vector<input_event> events;
        for (const auto& b : kButtons) {
            bool now = (report.buttons & b.bit) != 0, before = (last_.buttons & b.bit) != 0;
            if (now != before) events.push_back(make_event(EV_KEY, b.code, now ? 1 : 0));
        }
        // Both reports pass through axis_values, so a stick at 0 in both gives the same value (-1
        // after inversion) and produces no event.
        auto now = axis_values(report), before = axis_values(last_);
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i] != before[i]) events.push_back(make_event(EV_ABS, kAxes[i].code, now[i]));
        // A report equal to the last one writes nothing, not even a SYN_REPORT, and counts as
        // success.
        if (events.empty()) return true;
        events.push_back(make_event(EV_SYN, SYN_REPORT, 0));
        // last_ changes only after a successful write, so the differences lost by a failed write
        // are sent again with the next report.
        if (!system_.write_events(fd_, events)) return false;
        last_ = report;
        return true;
    }

    UinputSystem& system_;
    int fd_;
    std::shared_ptr<std::string> reason_;
    bool created_ = false;
    bool create_failed_ = false;
    XusbReport last_;
};

}  // namespace

UinputSystem& os_uinput_system() {
    static OsUinput system;
    return system;
}

// A successful open clears any reason left by an earlier probe; a failed one records the error
// text and returns no device.
std::unique_ptr<PadBusDevice> UinputPadBus::open() {
    int fd = system_.open_device();
    if (fd < 0) {
        *reason_ = "/dev/uinput cannot be opened for writing (" + std::string(std::strerror(-fd)) + ")";
        return nullptr;
    }
    reason_->clear();
    return std::make_unique<UinputPadDevice>(system_, fd, reason_);
}

std::unique_ptr<UinputPadBus> make_uinput_pad_bus(UinputSystem& system) { return std::make_unique<UinputPadBus>(system); }

}  // namespace korvex::posix
