// The X injector's text with more than one layout loaded: each character
// must arrive as itself whichever group the user has active, and the user's
// group must be the active one again afterwards.
#include <cstdlib>
#include <gtest/gtest.h>

#include "host/linux/x_probe.h"
#include "platform/linux/xtest_sink.h"

namespace korvex::test {
namespace {

using namespace std::chrono_literals;

bool on_path(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0; }

struct LayoutCase {
    const char* layouts;  // as setxkbmap -layout takes them
    int group;            // the one the user has active (from 0)
    int spares;           // characters typed on a keycode the sink bound
};

// Latin, Cyrillic and digits, the punctuation each layout puts elsewhere
// (the comma and the full stop on the Russian layout's slash key, '@' and
// '"' and '№' on the digit row with Shift), letters at Shift in either
// script, and a character on no layout (through a spare keycode).
constexpr std::u16string_view kText = u"Hello, \u041F\u0440\u0438\u0432\u0435\u0442! 123 @\"\u2116 \u0401\u0451.\u6F22\n";

class XLayouts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!on_path("Xvfb") || !on_path("setxkbmap")) GTEST_SKIP() << "needs Xvfb and setxkbmap";
        xvfb = std::make_unique<XvfbServer>();
        ASSERT_TRUE(xvfb->started());
        control = XOpenDisplay(xvfb->display().c_str());
        ASSERT_NE(control, nullptr);
    }
    void TearDown() override {
        if (control) XCloseDisplay(control);
    }

    bool set_layouts(const char* layouts) {
        std::string command = "setxkbmap -display " + xvfb->display() + " -layout " + layouts;
        return std::system(command.c_str()) == 0;
    }
    void lock_group(int group) {
        XkbLockGroup(control, XkbUseCoreKbd, static_cast<unsigned>(group));
        XSync(control, False);
    }
    int locked_group() {
        XkbStateRec state{};
        XkbGetState(control, XkbUseCoreKbd, &state);
        return state.locked_group;
    }
    void lock_caps(bool on) {
        XkbLockModifiers(control, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(control, False);
    }
    bool caps_locked() {
        XkbStateRec state{};
        XkbGetState(control, XkbUseCoreKbd, &state);
        return (state.locked_mods & LockMask) != 0;
    }

    std::unique_ptr<XvfbServer> xvfb;
    Display* control = nullptr;
};

TEST_F(XLayouts, MixedScriptTextArrivesExactlyInEveryGroup) {
    std::u32string expected;
    for (std::size_t i = 0; i < kText.size(); ++i) expected.push_back(kText[i]);
    // Only what no group has goes through a bound keycode: on "us" the
    // Cyrillic letters and the numero sign, else the CJK character alone.
    const LayoutCase cases[] = {{"us", 0, 10}, {"us,ru", 1, 1}, {"us,ru", 0, 1}, {"ru,us", 0, 1}};
    XProbe probe(xvfb->display());
    ASSERT_TRUE(probe.ready());
    XObserver observer(xvfb->display());
    // One sink throughout: it follows each new layout (which also drops the
    // keycode it had bound for the last character).
    auto sink = posix::open_xtest_sink({.display = xvfb->display(), .notices = {}});
    ASSERT_TRUE(sink) << sink.error().text;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layouts) + " group " + std::to_string(c.group + 1));
        ASSERT_TRUE(set_layouts(c.layouts));
        lock_group(c.group);
        probe.clear();
        (*sink)->type_text(kText);
        EXPECT_TRUE(probe.wait([&] { return probe.text().size() >= expected.size(); })) << probe.text().size();
        std::this_thread::sleep_for(100ms);  // nothing more arrives
        EXPECT_EQ(probe.text(), expected);
        EXPECT_EQ(locked_group(), c.group);
        EXPECT_TRUE(observer.keys_down().empty());
        // A bound keycode has the character's Unicode keysym first; a
        // layout's key has its first group's own.
        int spares = 0;
        for (const auto& k : probe.keys()) spares += k.press && k.keysym >= 0x01000000;
        EXPECT_EQ(spares, c.spares);
    }
}

// Caps Lock on at the PC must not turn the phone's text around: "Hello"
// arrives as "Hello", in either script, and Caps Lock is on again after.
TEST_F(XLayouts, CapsLockOnLeavesTextAsTyped) {
    constexpr std::u16string_view kMixed = u"Hello \u041F\u0440\u0438\u0432\u0435\u0442 ABC xyz";
    const std::u32string expected(kMixed.begin(), kMixed.end());
    XProbe probe(xvfb->display());
    ASSERT_TRUE(probe.ready());
    auto sink = posix::open_xtest_sink({.display = xvfb->display(), .notices = {}});
    ASSERT_TRUE(sink) << sink.error().text;
    for (const char* layouts : {"us", "us,ru"}) {
        SCOPED_TRACE(layouts);
        ASSERT_TRUE(set_layouts(layouts));
        lock_caps(true);
        probe.clear();
        (*sink)->type_text(kMixed);
        EXPECT_TRUE(probe.wait([&] { return probe.text().size() >= expected.size(); })) << probe.text().size();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(probe.text(), expected);
        EXPECT_TRUE(caps_locked());
    }
}

}  // namespace
}  // namespace korvex::test
