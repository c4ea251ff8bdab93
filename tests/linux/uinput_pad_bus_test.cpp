// The Linux virtual gamepad through a recording UinputSystem: these machines
// have no /dev/uinput, so what is checked is the exact ioctl sequence and the
// input events written, not a real kernel device.
#include "platform/linux/uinput_pad_bus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/pad/virtual_pad.h"

namespace korvex::posix {
namespace {

using namespace std::chrono_literals;

// One recorded ioctl: the request, plus either its integer argument or, for the structure
// requests, the axis code or 0, so whole sequences compare with ==.
struct Call {
    unsigned long request;
    std::uintptr_t value;  // integer argument; for the structures, the code or 0
    bool operator==(const Call&) const = default;
};

// One input_event as written, without its timestamp, so batches compare exactly.
struct Written {
    std::uint16_t type, code;
    std::int32_t value;
    bool operator==(const Written&) const = default;
};

// Stands in for the kernel side. open returns a chosen descriptor, every control call is logged,
// and setup structures are copied from the pointed-to memory at call time. fail_request makes
// exactly one request return -EPERM.
class RecordingUinput final : public UinputSystem {
public:
    int open_result = 7;
    unsigned long fail_request = 0;  // this request fails with EPERM
    std::vector<Call> calls;
    std::vector<std::vector<Written>> writes;
    uinput_setup setup{};
    std::vector<uinput_abs_setup> axes;
    std::vector<int> closed;

    int open_device() override { return open_result; }
    int control(int fd, unsigned long request, std::uintptr_t arg) override {
        // Every control call must use the descriptor that open_device returned.
        EXPECT_EQ(fd, open_result);
        std::uintptr_t value = arg;
        if (request == UI_DEV_SETUP) {
            setup = *reinterpret_cast<const uinput_setup*>(arg);
            value = 0;
        } else if (request == UI_ABS_SETUP) {
            axes.push_back(*reinterpret_cast<const uinput_abs_setup*>(arg));
            value = axes.back().code;
        }
        calls.push_back({request, value});
        // Errors come back as negative errno values, the same convention the failure cases use for
        // open_result.
        return request == fail_request ? -EPERM : 0;
    }
    bool write_events(int, std::span<const input_event> events) override {
        std::vector<Written> batch;
        for (const auto& e : events) batch.push_back({e.type, e.code, e.value});
        writes.push_back(batch);
        return true;
    }
    // Closes are recorded rather than performed, so tests can count them and check the descriptor.
    void close_device(int fd) override { closed.push_back(fd); }
};

TEST(UinputPad, CreatesAnXbox360LikeDeviceAndWritesOnlyChanges) {
    RecordingUinput sys;
    auto bus = make_uinput_pad_bus(sys);
    {
        auto pad = open_virtual_pad(*bus, 100ms);
        ASSERT_NE(pad, nullptr);
        EXPECT_TRUE(bus->unavailable_reason().empty());

        // The order is checked exactly: event types first, then each key bit, then for each axis
        // its enable bit followed at once by its range setup, and only then device setup and
        // creation.
        std::vector<Call> expected = {{UI_SET_EVBIT, EV_KEY}, {UI_SET_EVBIT, EV_ABS}};
        for (unsigned code : {BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE,
                              BTN_THUMBL, BTN_THUMBR})
            expected.push_back({UI_SET_KEYBIT, code});
        for (unsigned axis : {ABS_X, ABS_Y, ABS_RX, ABS_RY, ABS_Z, ABS_RZ, ABS_HAT0X, ABS_HAT0Y}) {
            expected.push_back({UI_SET_ABSBIT, axis});
            expected.push_back({UI_ABS_SETUP, axis});
        }
        expected.push_back({UI_DEV_SETUP, 0});
        expected.push_back({UI_DEV_CREATE, 0});
        EXPECT_EQ(sys.calls, expected);
        EXPECT_STREQ(sys.setup.name, kUinputPadName);
        EXPECT_EQ(sys.setup.id.bustype, BUS_USB);
        EXPECT_EQ(sys.setup.id.vendor, 0x045E);
        EXPECT_EQ(sys.setup.id.product, 0x028E);
        // The axes follow the list above: index 0 is ABS_X, 4 is ABS_Z and 6 is ABS_HAT0X.
        ASSERT_EQ(sys.axes.size(), 8u);
        EXPECT_EQ(sys.axes[0].absinfo.minimum, -32768);
        EXPECT_EQ(sys.axes[0].absinfo.maximum, 32767);
        EXPECT_EQ(sys.axes[4].absinfo.maximum, 255);  // left trigger
        EXPECT_EQ(sys.axes[6].absinfo.minimum, -1);   // d-pad

        PadState state;
        // Bit 0x001 becomes BTN_A and 0x100 becomes BTN_START, as the first batch shows.
        state.buttons = 0x001 | 0x100;  // A, Start
        state.lx = 1000;
        // Y is inverted as -1 - ly: 32767 is written as -32768, and the neutral ly of 0 is written
        // as -1.
        state.ly = 32767;  // full up: the top of the downward axis
        // dpad 3 gives HAT0X 1 and no HAT0Y event, because HAT0Y stays at its starting 0. dpad 8
        // later gives -1 on both axes.
        state.dpad = 3;    // right
        state.right_trigger = 200;
        // Only values that differ from the last written ones are sent, followed by one SYN_REPORT.
        // ABS_RX, ABS_RY and ABS_Z stay at 0 and are absent, which shows the device starts from
        // zeros.
        pad->submit_pad_state(state);
        std::vector<Written> first = {{EV_KEY, BTN_A, 1},     {EV_KEY, BTN_START, 1}, {EV_ABS, ABS_X, 1000},
                                      {EV_ABS, ABS_Y, -32768}, {EV_ABS, ABS_RZ, 200},  {EV_ABS, ABS_HAT0X, 1},
                                      {EV_SYN, SYN_REPORT, 0}};
        ASSERT_EQ(sys.writes.size(), 1u);
        EXPECT_EQ(sys.writes[0], first);

        pad->submit_pad_state(state);  // nothing changed: nothing written
        EXPECT_EQ(sys.writes.size(), 1u);

        // 0x400 becomes BTN_MODE. A stays down, so it is not written again.
        state.buttons = 0x001 | 0x400;  // Start up, Guide down
        state.dpad = 8;                 // up-left
        pad->submit_pad_state(state);
        std::vector<Written> second = {{EV_KEY, BTN_START, 0}, {EV_KEY, BTN_MODE, 1},   {EV_ABS, ABS_HAT0X, -1},
                                       {EV_ABS, ABS_HAT0Y, -1}, {EV_SYN, SYN_REPORT, 0}};
        ASSERT_EQ(sys.writes.size(), 2u);
        EXPECT_EQ(sys.writes[1], second);

        // Neutral returns every changed value to rest, and ABS_Y's rest is -1 (ly 0 inverted), not
        // 0.
        pad->submit_neutral();
        std::vector<Written> neutral = {{EV_KEY, BTN_A, 0},      {EV_KEY, BTN_MODE, 0}, {EV_ABS, ABS_X, 0},
                                        {EV_ABS, ABS_Y, -1},     {EV_ABS, ABS_RZ, 0},   {EV_ABS, ABS_HAT0X, 0},
                                        {EV_ABS, ABS_HAT0Y, 0},  {EV_SYN, SYN_REPORT, 0}};
        ASSERT_EQ(sys.writes.size(), 3u);
        EXPECT_EQ(sys.writes[2], neutral);
        // Clears the log so that only the calls made when the pad is destroyed remain for the
        // check below.
        sys.calls.clear();
    }
    // Dropping the pad unplugs it: the device is destroyed, then closed.
    EXPECT_EQ(sys.calls, (std::vector<Call>{{UI_DEV_DESTROY, 0}}));
    // Exactly one close, on the descriptor open_device returned.
    EXPECT_EQ(sys.closed, std::vector<int>{7});
}

// Each case makes the bus fail at a different step. The reason must name that step, creation is
// attempted at most once, and an opened descriptor is closed once while a failed open closes none.
TEST(UinputPad, NoDeviceGivesTheReasonAndTheMappingStays) {
    struct Case {
        int open_result;
        unsigned long fail_request;
        std::string reason_part;
        std::size_t creates;
    };
    const Case cases[] = {
        {-ENOENT, 0, "/dev/uinput cannot be opened for writing (No such file or directory)", 0},
        {-EACCES, 0, "(Permission denied)", 0},
        {7, UI_DEV_CREATE, "could not be created (Operation not permitted)", 1},
        {7, UI_SET_EVBIT, "could not be created", 0},
    };
    for (const auto& c : cases) {
        RecordingUinput sys;
        sys.open_result = c.open_result;
        sys.fail_request = c.fail_request;
        auto bus = make_uinput_pad_bus(sys);
        EXPECT_EQ(open_virtual_pad(*bus, 100ms), nullptr);
        // Each reason ends with the system's error text in parentheses, so each case matches a
        // fragment of the message.
        EXPECT_NE(bus->unavailable_reason().find(c.reason_part), std::string::npos) << bus->unavailable_reason();
        std::size_t creates = 0;
        for (const auto& call : sys.calls) creates += call.request == UI_DEV_CREATE;
        // The probe's serial after serial does not retry a failed creation.
        EXPECT_EQ(creates, c.creates);
        // A negative open_result means nothing was opened, so nothing may be closed.
        EXPECT_EQ(sys.closed.size(), c.open_result >= 0 ? 1u : 0u);
    }
}

// The seam's states on the device itself: nothing goes out before the
// plug-in, one controller at a time, and after the unplug no report.
TEST(UinputPad, StatesOfTheOpenedBus) {
    RecordingUinput sys;
    auto bus = make_uinput_pad_bus(sys);
    // The raw device does nothing on the system until plug_in: reports are refused, readiness is
    // Failed, and no ioctl is issued.
    auto device = bus->open();
    ASSERT_NE(device, nullptr);
    XusbReport a;
    a.buttons = 0x1000;
    EXPECT_FALSE(device->submit_report(1, a));
    EXPECT_EQ(device->wait_until_ready(1, 10ms), PadReadiness::Failed);
    EXPECT_TRUE(sys.calls.empty());

    EXPECT_TRUE(device->plug_in(1));
    // A second serial is refused while one is plugged in.
    EXPECT_FALSE(device->plug_in(2));  // one controller at a time
    EXPECT_EQ(device->wait_until_ready(1, 10ms), PadReadiness::Ready);
    EXPECT_TRUE(device->submit_report(1, a));
    EXPECT_EQ(sys.writes.size(), 1u);

    sys.calls.clear();
    // Unplugging destroys the uinput device straight away, after which reports are refused and
    // readiness is Failed again. The close is only checked once the device object is released.
    device->unplug(1);
    EXPECT_EQ(sys.calls, (std::vector<Call>{{UI_DEV_DESTROY, 0}}));
    EXPECT_FALSE(device->submit_report(1, a));
    EXPECT_EQ(device->wait_until_ready(1, 10ms), PadReadiness::Failed);
    EXPECT_EQ(sys.writes.size(), 1u);
    device.reset();
    // Releasing the device after an unplug adds no second UI_DEV_DESTROY, and the descriptor is
    // closed once.
    EXPECT_EQ(sys.calls, (std::vector<Call>{{UI_DEV_DESTROY, 0}}));  // not destroyed twice
    EXPECT_EQ(sys.closed, std::vector<int>{7});
}

}  // namespace
}  // namespace korvex::posix
