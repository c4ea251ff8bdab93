#include "app/pad_notice.h"

namespace korvex::app {

namespace {

constexpr std::string_view kTitle = "Korvex gamepad";
// QUNS_ACCEPTS_NOTIFICATIONS.
constexpr int kAcceptsNotifications = 5;

}  // namespace

std::optional<PadNotice> pad_notice(PadProbeResult result) {
    switch (result) {
        case PadProbeResult::Ready: return std::nullopt;
        // The marker keeps the name it always had, so that those who saw
        // this notice do not see it again.
        case PadProbeResult::NoBus:
            return PadNotice{kTitle, "Install ViGEmBus for a real virtual controller. Click here for the gamepad guide.",
                             "vigem_notified"};
        case PadProbeResult::NotReady:
            return PadNotice{kTitle,
                             "The virtual controller did not become ready; the keyboard / mouse mapping is used until "
                             "Korvex is restarted. Click here for the gamepad guide.",
                             "pad_not_ready_notified"};
        case PadProbeResult::Failed:
            return PadNotice{kTitle,
                             "The virtual controller could not be plugged in; the keyboard / mouse mapping is used "
                             "until Korvex is restarted. Click here for the gamepad guide.",
                             "pad_plug_in_notified"};
    }
    return std::nullopt;
}

std::string installed_guide_path(std::string_view exe_path) {
    const auto slash = exe_path.find_last_of("\\/");
    const std::string_view folder = slash == std::string_view::npos ? std::string_view{} : exe_path.substr(0, slash + 1);
    return std::string(folder) + "docs\\GAMEPAD.md";
}

bool notice_welcome(std::optional<int> user_notification_state) {
    return !user_notification_state || *user_notification_state == kAcceptsNotifications;
}

BalloonAction NoticeBalloon::on_event(BalloonEvent event) {
    BalloonAction action;
    if (!notice_) {
        if (!other_ || event == BalloonEvent::Shown) return action;
        other_ = false;
        action.offer_waiting = true;
        return action;
    }
    switch (event) {
        case BalloonEvent::Shown:
            action.write_marker = !shown_;
            shown_ = true;
            return action;  // a click may follow
        case BalloonEvent::Clicked:
            // Seen for sure, wherever the shell showed it.
            action.write_marker = !shown_;
            action.open_guide = true;
            break;
        case BalloonEvent::TimedOut:
            // Gone from the screen, but still listed in the notification
            // centre, where a click opens the guide all the same.
            return action;
        case BalloonEvent::Hidden:
            break;
    }
    notice_.reset();
    return action;
}

}  // namespace korvex::app
