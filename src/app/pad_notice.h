#pragma once
// The gamepad's one-time notice on the tray icon: its words for each way the
// virtual controller's start-up probe can fail, the marker that keeps it from
// coming back, and what the shell's balloon events do with it. The marker is
// written only once the shell said the balloon was shown (or the user
// clicked it): a balloon held back (quiet time, a full-screen program) or
// replaced by another one comes back at the next start.
#include <optional>
#include <string>
#include <string_view>

#include "core/pad/virtual_pad.h"

namespace korvex::app {

struct PadNotice {
    std::string_view title;
    std::string_view text;
    std::string_view marker;  // file name in the data folder
    friend bool operator==(const PadNotice&, const PadNotice&) = default;
};

// None when the probe found a controller. Each failure has its own marker: a
// user who was told the driver is missing still hears, after installing it,
// that the controller did not become ready.
std::optional<PadNotice> pad_notice(PadProbeResult result);

// The guide the installer puts beside the program: `exe_path`'s folder,
// then docs\GAMEPAD.md (either separator is taken in `exe_path`).
std::string installed_guide_path(std::string_view exe_path);

// Whether a notice should go up now, by the user's notification state
// (SHQueryUserNotificationState's QUNS_* value): only when the system says
// notifications are welcome; when it could not be asked, yes.
bool notice_welcome(std::optional<int> user_notification_state);

// What the shell reports about the balloon on the icon.
enum class BalloonEvent : unsigned char {
    Shown,     // NIN_BALLOONSHOW
    Hidden,    // NIN_BALLOONHIDE: the icon went, or quiet time held it back
    TimedOut,  // NIN_BALLOONTIMEOUT: it left the screen (a click may still come from the notification centre)
    Clicked,   // NIN_BALLOONUSERCLICK
};

struct BalloonAction {
    bool write_marker = false;
    bool open_guide = false;
    bool offer_waiting = false;  // the other balloon went: a waiting notice may go up
    friend bool operator==(const BalloonAction&, const BalloonAction&) = default;
};

// What the icon's balloon carries: the one-time notice, another balloon (a
// start-up notice, which a one-time notice waits behind), or nothing.
class NoticeBalloon {
public:
    // The notice was handed to the shell.
    void put_up(const PadNotice& notice) { notice_ = notice, shown_ = false, other_ = false; }
    // Another balloon took its place: later events are not this notice's.
    void other_put_up() { notice_.reset(), other_ = true; }
    BalloonAction on_event(BalloonEvent event);
    const std::optional<PadNotice>& notice() const { return notice_; }
    // No other balloon is on the icon (a one-time notice would replace it).
    bool free() const { return !other_; }

private:
    std::optional<PadNotice> notice_;
    bool shown_ = false;
    bool other_ = false;
};

}  // namespace korvex::app
