// The virtual controller over a scripted bus: the report
// conversion, the driver's request buffers, the start-up probe's rules, and
// where pad state goes once a pad is installed.
#include "core/pad/virtual_pad.h"

#include <gtest/gtest.h>

#include "core/input/controller.h"
#include "core/pad/bus_requests.h"
#include "core/pad/engine.h"
#include "core/pad/test_fakes.h"
#include "support/input_fakes.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using namespace korvex::test;
using Bytes8 = std::vector<std::uint8_t>;

// Builds a PadState field by field in a fixed argument order: buttons, dpad, triggers, then the
// stick axes.
PadState make_pad(std::uint16_t buttons, std::uint8_t dpad = 0, std::uint8_t lt = 0, std::uint8_t rt = 0,
                  std::int16_t lx = 0, std::int16_t ly = 0, std::int16_t rx = 0, std::int16_t ry = 0) {
    PadState s;
    s.buttons = buttons;
    s.dpad = dpad;
    s.left_trigger = lt;
    s.right_trigger = rt;
    s.lx = lx;
    s.ly = ly;
    s.rx = rx;
    s.ry = ry;
    return s;
}

// Widens an encoded fixed-size buffer into a vector so gtest can compare it with a brace list and
// print it.
template <std::size_t N>
Bytes8 bytes(const std::array<std::uint8_t, N>& a) {
    return Bytes8(a.begin(), a.end());
}

TEST(XusbReport, TheSpecExample) {
    // Per the other tests, client 0x001 gives 0x1000, 0x100 gives 0x0010, and dpad 2 gives 0x0009.
    // Together these OR to 0x1019.
    XusbReport r = xusb_report(make_pad(0x001 | 0x100, 2, 255, 0, -32768, 32767, 0, 0));
    EXPECT_EQ(r.buttons, 0x1019);
    EXPECT_EQ(r.left_trigger, 255);
    EXPECT_EQ(r.right_trigger, 0);
    EXPECT_EQ(r.lx, -32768);
    EXPECT_EQ(r.ly, 32767);
    EXPECT_EQ(r.rx, 0);
    EXPECT_EQ(r.ry, 0);
    // Fields are little-endian in struct order: 0x1019 becomes 19 10, -32768 becomes 00 80, and
    // 32767 becomes FF 7F.
    EXPECT_EQ(bytes(encode_xusb_report(r)),
              (Bytes8{0x19, 0x10, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00}));
}

// Each client bit is checked alone, and no two expected report bits overlap, so OR-ing them gives
// the full mask.
TEST(XusbReport, EveryButton) {
    const struct {
        std::uint16_t client, report;
    } cases[] = {
        {0x001, 0x1000}, {0x002, 0x2000}, {0x004, 0x4000}, {0x008, 0x8000}, {0x010, 0x0100}, {0x020, 0x0200},
        {0x040, 0x0040}, {0x080, 0x0080}, {0x100, 0x0010}, {0x200, 0x0020}, {0x400, 0x0400},
    };
    std::uint16_t all = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(xusb_report(make_pad(c.client)).buttons, c.report) << std::hex << c.client;
        all |= c.report;
    }
    // 0x07FF sets all eleven client bits at once and must give the union of the single-bit
    // results.
    EXPECT_EQ(xusb_report(make_pad(0x07FF)).buttons, all);
    // Bits above the 11 client buttons have no report bit.
    EXPECT_EQ(xusb_report(make_pad(0xF800)).buttons, 0);
}

TEST(XusbReport, DpadBits) {
    // Indexed by dpad value 0 to 10. Values 9 and 10 have no bits, just like 0.
    const std::uint16_t expected[] = {0x0000, 0x0001, 0x0009, 0x0008, 0x000A, 0x0002, 0x0006, 0x0004, 0x0005, 0, 0};
    for (std::uint8_t d = 0; d < std::size(expected); ++d) {
        EXPECT_EQ(xusb_report(make_pad(0, d)).buttons, expected[d]) << int(d);
    }
    // Out-of-range dpad values add nothing rather than failing.
    EXPECT_EQ(xusb_report(make_pad(0, 255)).buttons, 0);
    // Dpad bits are OR-ed with the button bits: 0x1000 | 0x0001.
    EXPECT_EQ(xusb_report(make_pad(0x001, 1)).buttons, 0x1001);
}

TEST(XusbReport, SticksAndTriggersCopiedUnchanged) {
    XusbReport r = xusb_report(make_pad(0, 0, 1, 64, 1, -1, -32768, 12345));
    // Triggers and axes, including the int16 extremes, pass through unscaled; only buttons and
    // dpad are remapped.
    EXPECT_EQ(r, (XusbReport{0, 1, 64, 1, -1, -32768, 12345}));
    EXPECT_EQ(xusb_report(PadState{}), XusbReport{});
}

TEST(PadRequests, Buffers) {
    // Each buffer starts with its own total length as a little-endian uint32: 8, 16 or 20 bytes.
    EXPECT_EQ(bytes(check_version_request()), (Bytes8{8, 0, 0, 0, 1, 0, 0, 0}));
    // Distinct serial bytes show the serial's byte order: 0x01020304 becomes 04 03 02 01.
    EXPECT_EQ(bytes(plug_in_request(0x01020304)),
              (Bytes8{16, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0, 0x5E, 0x04, 0x8E, 0x02}));
    EXPECT_EQ(bytes(unplug_request(2)), (Bytes8{8, 0, 0, 0, 2, 0, 0, 0}));
    // 65534 is the highest serial the open probe tries; it still fits in the low two bytes.
    EXPECT_EQ(bytes(wait_ready_request(65534)), (Bytes8{8, 0, 0, 0, 0xFE, 0xFF, 0, 0}));
    // The 20-byte submit buffer is the length, then the serial, then the same 12 encoded report
    // bytes as in the spec example.
    auto submit = submit_report_request(3, xusb_report(make_pad(0x001 | 0x100, 2, 255, 0, -32768, 32767, 0, 0)));
    EXPECT_EQ(bytes(submit),
              (Bytes8{20, 0, 0, 0, 3, 0, 0, 0, 0x19, 0x10, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0x7F, 0, 0, 0, 0}));
    // The request codes are pinned to exact values so that no change to them goes unnoticed.
    EXPECT_EQ(kIoctlPlugInTarget, 0x2AA004u);
    EXPECT_EQ(kIoctlUnplugTarget, 0x2AA008u);
    EXPECT_EQ(kIoctlCheckVersion, 0x2AA00Cu);
    EXPECT_EQ(kIoctlWaitDeviceReady, 0x2AA010u);
    EXPECT_EQ(kIoctlSubmitXusbReport, 0x2AA808u);
}

TEST(OpenVirtualPad, PlugsInUnderSerialOneAndWaits) {
    FakePadBus bus;
    bus.device = PadDeviceScript{};
    auto log = bus.log;
    {
        // Scoped so the pad's destruction at the closing brace can be checked against the log.
        std::shared_ptr<VirtualPad> pad = open_virtual_pad(bus);
        ASSERT_NE(pad, nullptr);
        EXPECT_EQ(pad->serial(), 1u);
        EXPECT_EQ(pad->vendor_id(), 0x045E);
        EXPECT_EQ(pad->product_id(), 0x028E);
        // Opening issues exactly these two calls, in this order; no report is submitted yet.
        EXPECT_EQ(log->calls(), (std::vector<PadCall>{PadCall::PlugIn, PadCall::WaitReady}));
        EXPECT_EQ(log->requests[0].serial, 1u);
        EXPECT_EQ(log->requests[1].serial, 1u);
        // The wait is bounded, 20 s unless the caller says otherwise.
        EXPECT_EQ(log->requests[1].bound, std::optional(20000ms));
        EXPECT_EQ(log->closed, 0);
        // Submission goes to the serial the pad was plugged in under.
        pad->submit_pad_state(make_pad(0x001 | 0x100, 2, 255, 0, -32768, 32767, 0, 0));
        ASSERT_EQ(log->reports().size(), 1u);
        EXPECT_EQ(log->reports()[0].buttons, 0x1019);
        EXPECT_EQ(log->of(PadCall::Submit)[0].serial, 1u);
    }
    // The last reference: unplugged, then closed.
    auto unplugs = log->of(PadCall::Unplug);
    ASSERT_EQ(unplugs.size(), 1u);
    EXPECT_EQ(unplugs[0].serial, 1u);
    // Unplug is the last request, so nothing reaches the bus after it.
    EXPECT_EQ(log->requests.back().call, PadCall::Unplug);
    EXPECT_EQ(log->opened, 1);
    EXPECT_EQ(log->closed, 1);
}

TEST(OpenVirtualPad, BusRefusingSerialOneRunsUnderSerialTwo) {
    FakePadBus bus;
    PadDeviceScript script;
    // Any serial except 1 is accepted, so the open must retry with the next serial.
    script.plug_in = [](std::uint32_t serial) { return serial != 1; };
    bus.device = script;
    auto log = bus.log;
    {
        auto pad = open_virtual_pad(bus);
        ASSERT_NE(pad, nullptr);
        EXPECT_EQ(pad->serial(), 2u);
        auto plugs = log->of(PadCall::PlugIn);
        ASSERT_EQ(plugs.size(), 2u);
        EXPECT_EQ(plugs[0].serial, 1u);
        EXPECT_EQ(plugs[1].serial, 2u);
        EXPECT_EQ(log->of(PadCall::WaitReady).at(0).serial, 2u);
        // A neutral submission encodes to an all-zero report.
        pad->submit_neutral();
        EXPECT_EQ(log->of(PadCall::Submit).at(0).serial, 2u);
        EXPECT_EQ(log->reports().at(0), XusbReport{});
    }
    EXPECT_EQ(log->of(PadCall::Unplug).at(0).serial, 2u);
}

// Not ready in time, or the bus failing the wait: no pad, and what was
// plugged in is unplugged and the bus closed.
TEST(OpenVirtualPad, WaitNotEndingReadyGivesNoPad) {
    // TimedOut and Failed must both be handled the same way by open_virtual_pad.
    for (PadReadiness readiness : {PadReadiness::TimedOut, PadReadiness::Failed}) {
        FakePadBus bus;
        PadDeviceScript script;
        script.readiness = readiness;
        bus.device = script;
        auto log = bus.log;
        // A 20 ms bound overrides the 20 s default and is passed to the wait as given.
        EXPECT_EQ(open_virtual_pad(bus, 20ms), nullptr);
        auto waits = log->of(PadCall::WaitReady);
        ASSERT_EQ(waits.size(), 1u);
        EXPECT_EQ(waits[0].bound, std::optional(20ms));
        // The serial that was plugged in is released before the bus is closed.
        EXPECT_EQ(log->of(PadCall::Unplug).size(), 1u);
        EXPECT_EQ(log->requests.back().call, PadCall::Unplug);
        EXPECT_EQ(log->closed, 1);
    }
}

TEST(OpenVirtualPad, NoBusGivesNoPad) {
    FakePadBus none;
    EXPECT_EQ(open_virtual_pad(none), nullptr);
    // With no bus, nothing is opened or requested, so closed stays 0 as well.
    EXPECT_TRUE(none.log->requests.empty());
    EXPECT_EQ(none.log->opened, 0);
}

TEST(OpenVirtualPad, NoSerialAcceptedGivesNoPad) {
    FakePadBus bus;
    PadDeviceScript script;
    script.plug_in = [](std::uint32_t) { return false; };
    bus.device = script;
    EXPECT_EQ(open_virtual_pad(bus), nullptr);
    auto plugs = bus.log->of(PadCall::PlugIn);
    // Serials 1 to 65534 are each tried once, in order, before giving up.
    ASSERT_EQ(plugs.size(), 65534u);
    EXPECT_EQ(plugs.front().serial, 1u);
    EXPECT_EQ(plugs.back().serial, 65534u);
    // Nothing was plugged in, so nothing is unplugged; no wait either.
    EXPECT_TRUE(bus.log->of(PadCall::Unplug).empty());
    EXPECT_TRUE(bus.log->of(PadCall::WaitReady).empty());
    // The bus was opened and then closed even though no serial was accepted.
    EXPECT_EQ(bus.log->closed, 1);
}

// The pad is built straight from a device, bypassing open_virtual_pad, so it starts unplugged with
// serial 0.
TEST(VirtualPad, PlugInRefusedWhenPluggedAndNothingSubmittedBefore) {
    auto log = std::make_shared<PadBusLog>();
    VirtualPad pad(std::make_unique<FakePadDevice>(PadDeviceScript{}, log));
    pad.submit_pad_state(PadState{1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(log->requests.empty());  // serial 0: nothing is submitted
    // Waiting before a plug-in fails at once without reaching the bus.
    EXPECT_EQ(pad.wait_until_ready(10ms), PadReadiness::Failed);
    EXPECT_TRUE(log->requests.empty());  // nor waited for
    ASSERT_TRUE(pad.plug_in());
    // A second plug-in on a plugged pad is refused locally; the bus sees only one.
    EXPECT_FALSE(pad.plug_in());
    EXPECT_EQ(log->of(PadCall::PlugIn).size(), 1u);
}

// Why the probe gave no pad decides the words: a controller that did not
// become ready in time must not be reported as a missing driver.
TEST(ProbeVirtualPad, ResultAndReason) {
    // Each case pairs a bus script with the expected result and reason. A null device means no
    // bus.
    struct Case {
        const char* name;
        std::optional<PadDeviceScript> device;
        PadProbeResult result;
        std::string_view reason;
    };
    PadDeviceScript refuses_serials, never_ready, wait_fails;
    refuses_serials.plug_in = [](std::uint32_t) { return false; };
    never_ready.readiness = PadReadiness::TimedOut;
    wait_fails.readiness = PadReadiness::Failed;
    const Case cases[] = {
        {"ready", PadDeviceScript{}, PadProbeResult::Ready, ""},
        {"no_bus", std::nullopt, PadProbeResult::NoBus, "ViGEmBus driver not installed"},
        {"never_ready", never_ready, PadProbeResult::NotReady, "did not become ready"},
        {"wait_fails", wait_fails, PadProbeResult::Failed, "could not be plugged in"},
        {"refuses_serials", refuses_serials, PadProbeResult::Failed, "could not be plugged in"},
    };
    for (const auto& c : cases) {
        FakePadBus bus;
        bus.device = c.device;
        PadProbe probe = probe_virtual_pad(bus, 20ms);
        EXPECT_EQ(probe.result, c.result) << c.name;
        // A pad is handed out exactly when the result is Ready.
        EXPECT_EQ(probe.pad != nullptr, c.result == PadProbeResult::Ready) << c.name;
        EXPECT_EQ(pad_absence_reason(probe.result, kWindowsTerms), c.reason) << c.name;
    }
}

// ---- through the controller and the engine ----

class PadThroughController : public testing::Test {
protected:
    // Client 1 is registered, and the engine is set as the controller's pad output before any test
    // sends events.
    PadThroughController() {
        bus.device = PadDeviceScript{};
        controller.add_client(1);
        controller.set_pad_output(&engine);
    }

    // Every event comes from client 1 with time 1000, which the watchdog test measures from.
    void send(const InputEvent& event) { controller.dispatch_event(1, event, 1000); }
    // The first event of a client makes it the owner, which releases
    // everything (a neutral report included); kind 5 does nothing else.
    void take_control() {
        send(make_event(5, 1));
        // The log and sink are cleared so assertions see only what the test itself causes.
        bus.log->requests.clear();
        sink.take();
    }

    RecordingSink sink;
    FakeSas sas;
    InputController controller{sink, sas};
    InputState mapping_out{sink};
    GamepadEngine engine{mapping_out};
    FakePadBus bus;
};

TEST_F(PadThroughController, TakingControlSendsTheNeutralReport) {
    install_virtual_pad(controller, engine, open_virtual_pad(bus));
    send(make_pad_buttons(2, 0x001, 0, 0, 0));
    // The first report is the neutral one sent on taking control; the second carries A as 0x1000.
    EXPECT_EQ(bus.log->reports(), (std::vector<XusbReport>{{}, {0x1000, 0, 0, 0, 0, 0, 0}}));
}

TEST_F(PadThroughController, InstalledPadGetsThePadStateInsteadOfTheMapping) {
    install_virtual_pad(controller, engine, open_virtual_pad(bus));
    ASSERT_TRUE(engine.has_virtual_pad());
    // With a pad installed and virtual output selected, the engine reports the pad as in use.
    EXPECT_TRUE(engine.virtual_pad_in_use());
    // The pad is installed after the release: it has not been sent anything yet.
    EXPECT_TRUE(bus.log->reports().empty());
    take_control();

    send(make_pad_buttons(2, 0x001 | 0x100, 2, 255, 0));
    send(make_sticks(3, -32768, 32767, 0, 0));
    auto reports = bus.log->reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (XusbReport{0x1019, 255, 0, 0, 0, 0, 0}));
    // Each event sends the whole current state, so the buttons and trigger from the first event
    // are still present.
    EXPECT_EQ(reports[1], (XusbReport{0x1019, 255, 0, -32768, 32767, 0, 0}));
    // The mapping (space on A, ...) stayed silent.
    EXPECT_TRUE(sink.take().empty());
    // An unchanged state sends nothing.
    send(make_sticks(4, -32768, 32767, 0, 0));
    // The repeated stick values leave the state unchanged, so the count stays at 2.
    EXPECT_EQ(bus.log->reports().size(), 2u);
}

TEST_F(PadThroughController, NeutralReportOnReleaseAll) {
    install_virtual_pad(controller, engine, open_virtual_pad(bus));
    take_control();
    send(make_pad_buttons(2, 0x001, 0, 0, 0));
    send(make_event(15, 3));  // release all
    auto reports = bus.log->reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back(), XusbReport{});
    // Release-all also clears the controller's pad state, not just the report.
    EXPECT_TRUE(controller.pad_state().neutral());
}

TEST_F(PadThroughController, NeutralReportWhenThePadOutputChanges) {
    install_virtual_pad(controller, engine, open_virtual_pad(bus));
    take_control();
    send(make_pad_buttons(2, 0x001, 0, 0, 0));
    sink.take();
    // Switching to keyboard-and-mouse output neutralises the pad before the mapping takes over the
    // held button.
    install_mapping(controller, engine, preset_mapping(Preset::Shooter, PadOutputMode::KeyboardMouse));
    auto reports = bus.log->reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back(), XusbReport{});
    // The held A now goes through the mapping: space.
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"space down"}));
    // Back to the virtual controller: space is released, the pad gets the state again.
    install_mapping(controller, engine, preset_mapping(Preset::Shooter, PadOutputMode::VirtualController));
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"space up"}));
    reports = bus.log->reports();
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2], XusbReport{});  // neutral on the change
    // Switching back re-sends the held state, with A as 0x1000.
    EXPECT_EQ(reports[3].buttons, 0x1000);
}

TEST_F(PadThroughController, SameOutputNoNeutralReport) {
    install_virtual_pad(controller, engine, open_virtual_pad(bus));
    const auto before = bus.log->reports().size();
    // Virtual output was already selected, so installing this mapping sends no neutral report.
    install_mapping(controller, engine, preset_mapping(Preset::Arrows, PadOutputMode::VirtualController));
    EXPECT_EQ(bus.log->reports().size(), before);
}

TEST_F(PadThroughController, WatchdogNeutralisesThePad) {
    install_virtual_pad(controller, engine, open_virtual_pad(bus));
    take_control();
    send(make_pad_buttons(2, 0x001, 0, 0, 0));
    // Called 1501 ms after the events' timestamp of 1000, with no input in between.
    controller.input_watchdog(1000 + 1501);
    // The neutral state applied, then the neutral report.
    EXPECT_EQ(bus.log->reports(), (std::vector<XusbReport>{{0x1000, 0, 0, 0, 0, 0, 0}, {}, {}}));
    EXPECT_TRUE(controller.pad_state().neutral());
}

TEST_F(PadThroughController, WithoutAPadTheMappingIsUsedEvenForVirtualOutput) {
    FakePadBus empty;
    auto pad = open_virtual_pad(empty);
    EXPECT_EQ(pad, nullptr);
    // The mapping asks for virtual output, but with no pad the engine falls back to the key
    // mapping.
    EXPECT_EQ(engine.mapping().pad_output, PadOutputMode::VirtualController);
    EXPECT_FALSE(engine.virtual_pad_in_use());
    send(make_pad_buttons(2, 0x001, 0, 0, 0));
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"space down"}));
}

TEST_F(PadThroughController, InstallingAPadReleasesWhatTheMappingHeld) {
    // Before any pad is installed, A goes through the mapping and presses space.
    send(make_pad_buttons(2, 0x001, 0, 0, 0));
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"space down"}));
    install_virtual_pad(controller, engine, open_virtual_pad(bus));
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"space up"}));
    // Installing a pad clears the pad state and releases the keys the mapping was holding.
    EXPECT_TRUE(controller.pad_state().neutral());
}

TEST_F(PadThroughController, DroppingTheEnginesPadUnplugsIt) {
    install_virtual_pad(controller, engine, open_virtual_pad(bus));
    EXPECT_TRUE(bus.log->of(PadCall::Unplug).empty());
    // Replacing the engine's pad with null drops its last reference, which unplugs it and closes
    // the device.
    engine.set_virtual_pad(nullptr);
    EXPECT_EQ(bus.log->of(PadCall::Unplug).size(), 1u);
    EXPECT_EQ(bus.log->closed, 1);
}

}  // namespace
}  // namespace korvex
