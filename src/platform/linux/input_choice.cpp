/*
 * Picks the input sink for the Linux host from the session type and the requested injector, and
 * keeps the reason when it falls back. choose_input_sink turns Automatic into Portal when
 * in_wayland_session says so, and into XTest otherwise. A portal or XTest sink that cannot be
 * opened, or an XTest request with no DISPLAY, ends in null_choice. null_choice stores its notice
 * in the file-wide last_notice under last_notice_mutex, and input_injection_notice reads it back
 * later; a choice that succeeds does not touch it. The description is a function, so the portal's
 * changing state is read each time it is called.
 */
#include "platform/linux/input_choice.h"

#include <cstdlib>
#include <mutex>

#include "core/ports/environment.h"
#include "core/state/data_files.h"
#include "platform/linux/portal_sink.h"

namespace korvex {
namespace {

// An unset variable and one set to an empty string both give an empty result, so callers treat the
// two the same way.
std::string non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Guards last_notice between null_choice, which writes it, and input_injection_notice, which reads
// it.
std::mutex last_notice_mutex;
std::optional<std::string> last_notice;

// A description that never changes: the lambda holds its own copy of the text.
std::function<std::string()> fixed(std::string text) {
    return [text = std::move(text)] { return text; };
}

// The fallback: the null sink, the description "none (reason)", and the start-up notice, which is
// also kept as the last notice.
posix::ChosenInputSink null_choice(const std::string& reason) {
    std::string notice =
        "Korvex: keyboard and mouse injection is off: " + reason + "; input from devices is received but not applied.";
    {
        std::lock_guard lock(last_notice_mutex);
        last_notice = notice;
    }
    return {posix::make_null_input_sink(), fixed("none (" + reason + ")"), notice};
}

}  // namespace

namespace posix {

bool in_wayland_session() {
    return !non_empty_env("WAYLAND_DISPLAY").empty() || non_empty_env("XDG_SESSION_TYPE") == "wayland";
}

ChosenInputSink choose_input_sink(InputChoiceOptions options) {
    const bool wayland = in_wayland_session();
    InputRequest request = options.request;
    // Only Automatic is resolved here. For example, WAYLAND_DISPLAY=wayland-0 gives Portal, and an
    // X11 session with only DISPLAY=:0 gives XTest. An explicit request is kept even when it does
    // not match the session.
    if (request == InputRequest::Automatic) request = wayland ? InputRequest::Portal : InputRequest::XTest;

    if (request == InputRequest::Portal) {
        PortalSinkOptions portal{join_path(options.data_dir, kPortalTokenFileName, '/'), options.notices};
        auto sink = open_portal_sink(std::move(portal));
        if (!sink) {
            std::string reason = sink.error().text;
            // When an X display exists, the reason names the XTest alternative and its limit.
            if (!non_empty_env("DISPLAY").empty()) reason += "; \"--input xtest\" reaches X11 windows only";
            return null_choice(reason);
        }
        // The description reads the portal's live state through a raw pointer, so it is valid only
        // while the returned sink still owns that portal.
        PortalSink* raw = sink->get();
        return {std::move(*sink), [raw] { return raw->description(); }, std::nullopt};
    }

    std::string display = non_empty_env("DISPLAY");
    // A Wayland session gets here only through an explicit XTest request, because Automatic chose
    // Portal.
    if (display.empty()) {
        return null_choice(wayland ? "a Wayland session without XWayland access (DISPLAY is not set)"
                                   : "no X display (DISPLAY is not set)");
    }
    auto sink = open_xtest_sink(XTestSinkOptions{display, std::move(options.notices)});
    if (!sink) {
        std::string reason = sink.error().text;
        if (wayland) reason += " (a Wayland session without XWayland access?)";
        return null_choice(reason);
    }
    std::string description = "XTest on display " + display;
    if (wayland) description += " (only X11 windows receive input)";
    return {std::move(*sink), fixed(description), std::nullopt};
}

}  // namespace posix

std::unique_ptr<InputSink> make_os_input_sink() {
    // Uses the automatic choice, the environment's data folder and no notice function. Only the
    // sink is kept; a fallback notice stays reachable through input_injection_notice.
    return posix::choose_input_sink({posix::InputRequest::Automatic, data_dir(os_environment(), '/'), {}}).sink;
}

// The notice of the last choice, if it fell back to the null sink.
std::optional<std::string_view> input_injection_notice() {
    // The view points into last_notice and stays valid until a later null_choice assigns a new
    // string.
    std::lock_guard lock(last_notice_mutex);
    if (!last_notice) return std::nullopt;
    return std::string_view(*last_notice);
}

}  // namespace korvex
