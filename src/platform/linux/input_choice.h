#pragma once
// Which injector the Linux host uses: the RemoteDesktop portal in a Wayland
// session, XTest in an X11 session (or when asked for: it then reaches X11
// windows only), else the null sink, with the reason for the status line.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/ports/input_sink.h"
#include "platform/linux/xtest_sink.h"

namespace korvex::posix {

enum class InputRequest {
    Automatic,  // by the session type
    Portal,
    XTest,
};

struct InputChoiceOptions {
    InputRequest request = InputRequest::Automatic;
    std::string data_dir;  // where the portal's restore token is kept
    NoticeFn notices;
};

// The sink this host uses.
struct ChosenInputSink {
    std::unique_ptr<InputSink> sink;
    // For the status line, now: "XTest on display :1", the portal's state,
    // or "none (why)".
    std::function<std::string()> description;
    std::optional<std::string> notice;  // the one line printed at start-up when input is not applied
};
ChosenInputSink choose_input_sink(InputChoiceOptions options);

// A Wayland session: WAYLAND_DISPLAY set or XDG_SESSION_TYPE "wayland".
bool in_wayland_session();

}  // namespace korvex::posix
