#pragma once
// The Linux injector on a Wayland desktop: keys, text, pointer and wheel
// through the desktop's RemoteDesktop portal on the session D-Bus, which asks
// the user once (and, where the portal keeps a restore token, not again).
// All D-Bus work happens on a thread of its own, so the input path only
// queues: the consent dialog may stay open for minutes, and input that comes
// before the session has started is dropped.
#include <chrono>
#include <memory>
#include <string>

#include "core/base/error.h"
#include "core/ports/input_sink.h"
#include "platform/linux/xtest_sink.h"

namespace korvex::posix {

struct PortalSinkOptions {
    // Where the portal's restore token is kept (one small file, owner-only);
    // empty: consent is asked at every start.
    std::string token_path;
    NoticeFn notices;  // state changes and unavailable actions; may be empty
    std::string backlight_root = "/sys/class/backlight";
    // A session the desktop closed or the user declined is asked for again
    // at the next input, at most this often.
    std::chrono::steady_clock::duration reask_gap = std::chrono::minutes(1);
};

class PortalSink : public InputSink {
public:
    // For the status line: the portal's state, or why no input goes through.
    virtual std::string description() const = 0;
};

// Connects to the session bus and checks that the portal offers
// RemoteDesktop, then asks for a session in the background; the error says
// why there is no portal.
Result<std::unique_ptr<PortalSink>> open_portal_sink(PortalSinkOptions options);

// The file name of the restore token in the data folder.
inline constexpr const char* kPortalTokenFileName = "portal_restore_token";

}  // namespace korvex::posix
