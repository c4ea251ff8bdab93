#include "app/pad_notice.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace korvex::app {
namespace {

// "Driver not installed" only when the bus could not be opened; each case
// its own marker, so that one notice seen does not silence another.
TEST(PadNoticeRules, TextAndMarkerPerProbeResult) {
    EXPECT_EQ(pad_notice(PadProbeResult::Ready), std::nullopt);
    std::set<std::string_view> markers;
    for (auto result : {PadProbeResult::NoBus, PadProbeResult::NotReady, PadProbeResult::Failed}) {
        auto notice = pad_notice(result);
        ASSERT_TRUE(notice);
        EXPECT_TRUE(markers.insert(notice->marker).second) << notice->marker;
        EXPECT_EQ(notice->text.find("ViGEmBus") != std::string_view::npos, result == PadProbeResult::NoBus)
            << notice->text;
        EXPECT_TRUE(notice->text.ends_with("Click here for the gamepad guide.")) << notice->text;
        // The title is words, not a path nobody can open.
        EXPECT_EQ(notice->title.find_first_of("/\\."), std::string_view::npos) << notice->title;
        // What the shell shows at most.
        EXPECT_LT(notice->text.size(), 256u);
        EXPECT_LT(notice->title.size(), 64u);
    }
    // Those who saw the driver notice before do not see it again.
    EXPECT_EQ(pad_notice(PadProbeResult::NoBus)->marker, "vigem_notified");
    EXPECT_NE(pad_notice(PadProbeResult::NotReady)->text.find("did not become ready"), std::string_view::npos);
    EXPECT_NE(pad_notice(PadProbeResult::Failed)->text.find("could not be plugged in"), std::string_view::npos);
}

TEST(PadNoticeRules, InstalledGuideBesideTheProgram) {
    EXPECT_EQ(installed_guide_path("C:\\Program Files\\Korvex\\korvex-host.exe"),
              "C:\\Program Files\\Korvex\\docs\\GAMEPAD.md");
    EXPECT_EQ(installed_guide_path("Z:/build/gui-test/bin/korvex-host.exe"), "Z:/build/gui-test/bin/docs\\GAMEPAD.md");
    EXPECT_EQ(installed_guide_path("\\\\?\\C:\\Korvex\\korvex-host.exe"), "\\\\?\\C:\\Korvex\\docs\\GAMEPAD.md");
}

TEST(PadNoticeRules, OnlyWhenTheSystemWelcomesNotifications) {
    const struct {
        std::optional<int> state;
        bool welcome;
    } cases[] = {
        {std::nullopt, true},  // could not ask
        {1, false},            // not present: locked, screen saver
        {2, false},            // busy: full screen, presentation settings
        {3, false},            // full-screen Direct3D
        {4, false},            // presentation mode
        {5, true},             // accepts notifications
        {6, false},            // quiet time
        {7, false},            // an immersive app in front
    };
    for (const auto& c : cases) EXPECT_EQ(notice_welcome(c.state), c.welcome) << c.state.value_or(-1);
}

// The marker is written when the shell says the balloon was shown, or when
// the user clicked it; never for a balloon held back or replaced.
TEST(PadNoticeRules, BalloonEvents) {
    using E = BalloonEvent;
    const BalloonAction none{}, mark{true, false}, guide{false, true}, mark_and_guide{true, true},
        offer{false, false, true};
    struct Case {
        const char* name;
        bool replaced_first;
        std::vector<E> events;
        std::vector<BalloonAction> actions;
        bool still_tracked;
    };
    const Case cases[] = {
        {"shown, then gone by itself", false, {E::Shown, E::TimedOut}, {mark, none}, true},
        {"shown, then clicked", false, {E::Shown, E::Clicked}, {mark, guide}, false},
        {"clicked later in the notification centre", false, {E::Shown, E::TimedOut, E::Clicked}, {mark, none, guide},
         false},
        {"shown twice (queued again)", false, {E::Shown, E::Shown}, {mark, none}, true},
        {"clicked where no show was told", false, {E::Clicked}, {mark_and_guide}, false},
        {"held back for quiet time", false, {E::Hidden}, {none}, false},
        {"timed out unseen", false, {E::TimedOut}, {none}, true},
        {"after the icon went nothing counts", false, {E::Hidden, E::Shown, E::Clicked}, {none, none, none}, false},
        {"clicked once only", false, {E::Clicked, E::Clicked}, {mark_and_guide, none}, false},
        {"replaced by another balloon: the events are that one's", true, {E::Shown, E::Clicked}, {none, offer}, false},
    };
    const PadNotice notice = *pad_notice(PadProbeResult::NotReady);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NoticeBalloon balloon;
        balloon.put_up(notice);
        if (c.replaced_first) balloon.other_put_up();
        ASSERT_EQ(c.events.size(), c.actions.size());
        for (std::size_t i = 0; i < c.events.size(); ++i) EXPECT_EQ(balloon.on_event(c.events[i]), c.actions[i]) << i;
        EXPECT_EQ(balloon.notice().has_value(), c.still_tracked);
    }
    // A one-time notice waits behind a start-up notice until that one has
    // gone (or was clicked away), not merely shown.
    {
        NoticeBalloon other;
        other.other_put_up();
        EXPECT_FALSE(other.free());
        EXPECT_EQ(other.on_event(E::Shown), none);
        EXPECT_FALSE(other.free());
        EXPECT_EQ(other.on_event(E::TimedOut), offer);
        EXPECT_TRUE(other.free());
        EXPECT_EQ(other.on_event(E::TimedOut), none);  // only once
        other.other_put_up();
        EXPECT_EQ(other.on_event(E::Clicked), offer);
        other.other_put_up();
        other.put_up(notice);  // the notice replaced it after all (it waited long enough)
        EXPECT_TRUE(other.free());
        EXPECT_EQ(other.on_event(E::Shown), mark);
    }
    // A notice put up again (the next retry) may be marked again.
    NoticeBalloon balloon;
    balloon.put_up(notice);
    EXPECT_EQ(balloon.on_event(E::Hidden), none);
    balloon.put_up(notice);
    EXPECT_EQ(balloon.on_event(E::Shown), mark);
}

}  // namespace
}  // namespace korvex::app
