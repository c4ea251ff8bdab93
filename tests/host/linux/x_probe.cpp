/*
 * Starts a private Xvfb server and gives tests two X clients on it. XvfbServer forks Xvfb and
 * reads the display number it writes back on a pipe. XProbe maps a full-size focused window, and
 * its thread records keys, buttons, typed text and pastes under one mutex that the accessors copy
 * out under. XObserver queries the server from a separate connection: the CLIPBOARD contents, the
 * pointer position, and which keys and buttons are down.
 */
#include "host/linux/x_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib's own keysym to Unicode conversion (what its UTF-8 lookup uses),
// exported by libX11 though not in its headers.
extern "C" unsigned int KeySymToUcs4(KeySym keysym);

namespace korvex::test {

using namespace std::chrono_literals;

XvfbServer::XvfbServer() {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of Xvfb; only the copy on descriptor 3 survives the
    // exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(fds[1], 3);  // without O_CLOEXEC now
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        // Xvfb writes the display number it picked and a newline to descriptor 3, e.g. "12\n",
        // which the loop below turns into ":12".
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        // Reached only when exec fails; the child's pipe end closes, the parent's read returns 0,
        // and display_ stays empty, so started() is false.
        _exit(127);
    }
    // Without closing its own write end, the parent would never see end-of-file if the child dies.
    close(fds[1]);
    std::string number;
    auto until = std::chrono::steady_clock::now() + 15s;
    // One byte per read, with 100 ms polls, until a newline, end-of-file or 15 s; on timeout
    // display_ stays empty.
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        if (read(fds[0], &c, 1) != 1) break;
        if (c == '\n') {
            display_ = ":" + number;
            break;
        }
        number.push_back(c);
    }
    close(fds[0]);
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<char32_t> keysym_char(unsigned long keysym) {
    if (keysym == XK_Return) return U'\n';
    if (keysym == XK_Tab) return U'\t';
    // Printable ASCII and Latin-1 keysyms equal their code points, e.g. XK_odiaeresis 0xF6 is
    // U+00F6.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return static_cast<char32_t>(keysym);
    // Unicode keysyms are 0x01000000 plus the code point, so 0x010020AC gives U+20AC.
    if ((keysym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(keysym & 0x00FFFFFF);
    // The legacy keysyms of the national layouts (Cyrillic_pe, numerosign).
    if (unsigned int ucs = KeySymToUcs4(keysym); ucs >= 0x20) return static_cast<char32_t>(ucs);
    return std::nullopt;
}

XProbe::XProbe(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return;
    Display* d = display_;
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1024, 768, 0, 0, 0);
    XSelectInput(d, window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    clipboard_ = XInternAtom(d, "CLIPBOARD", False);
    utf8_ = XInternAtom(d, "UTF8_STRING", False);
    paste_property_ = XInternAtom(d, "KORVEX_PROBE_PASTE", False);
    XMapWindow(d, window_);
    // Focus can only go to a viewable window, so this blocks until the server reports the map.
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) break;
    }
    // Exact pixels and no server-side repeats for the run.
    XChangePointerControl(d, True, True, 1, 1, 1);
    XAutoRepeatOff(d);
    XSetInputFocus(d, window_, RevertToParent, CurrentTime);
    XWarpPointer(d, None, window_, 0, 0, 0, 0, 500, 400);
    XSync(d, False);
    ready_ = true;
    // The thread starts last and alone uses display_ from here until the destructor joins it.
    thread_ = std::thread([this] { run(); });
}

XProbe::~XProbe() {
    // The thread sees stop_ within about 20 ms, so the join returns soon after.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) {
        XAutoRepeatOn(display_);
        XCloseDisplay(display_);
    }
}

// Drains every queued event, locking per event, then waits up to 20 ms on the connection's socket
// so stop_ is checked even when nothing arrives.
void XProbe::run() {
    while (!stop_) {
        while (XPending(display_) > 0) {
            XEvent e;
            XNextEvent(display_, &e);
            std::lock_guard lock(mutex_);
            switch (e.type) {
                case MappingNotify: XRefreshKeyboardMapping(&e.xmapping); break;
                case KeyPress:
                case KeyRelease: {
                    // Group 0, level 0 ignores modifiers, so Shift+t is recorded as XK_t.
                    unsigned long first = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
                    keys_.push_back({e.type == KeyPress, e.xkey.keycode, first, e.xkey.state});
                    if (e.type != KeyPress) break;
                    char buffer[16];
                    KeySym typed = NoSymbol;
                    // XLookupString applies the modifiers instead, so the same Shift+t yields XK_T
                    // for the text.
                    XLookupString(&e.xkey, buffer, sizeof buffer, &typed, nullptr);
                    // Control chords add no text; only Ctrl+v asks for a paste, answered later by
                    // SelectionNotify.
                    if ((e.xkey.state & ControlMask) != 0) {
                        // Paste: ask the CLIPBOARD owner, as an application does.
                        if (first == XK_v)
                            XConvertSelection(display_, clipboard_, utf8_, paste_property_, window_, e.xkey.time);
                    } else if (auto c = keysym_char(typed)) {
                        text_.push_back(*c);
                    }
                    break;
                }
                case ButtonPress:
                case ButtonRelease: buttons_.push_back({e.type == ButtonPress, e.xbutton.button}); break;
                case SelectionNotify:
                    // None means the owner refused; otherwise the property is read, deleted in the
                    // same call, and becomes pasted_.
                    if (e.xselection.property != None) {
                        Atom type;
                        int format;
                        unsigned long count, after;
                        unsigned char* data = nullptr;
                        XGetWindowProperty(display_, window_, paste_property_, 0, 1 << 20, True, AnyPropertyType, &type,
                                           &format, &count, &after, &data);
                        pasted_ = std::string(reinterpret_cast<char*>(data), count);
                        if (data) XFree(data);
                    }
                    break;
                default: break;
            }
        }
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        poll(&p, 1, 20);
    }
}

std::u32string XProbe::text() {
    std::lock_guard lock(mutex_);
    return text_;
}
std::vector<KeyRecord> XProbe::keys() {
    std::lock_guard lock(mutex_);
    return keys_;
}
std::vector<ButtonRecord> XProbe::buttons() {
    std::lock_guard lock(mutex_);
    return buttons_;
}
std::optional<std::string> XProbe::pasted() {
    std::lock_guard lock(mutex_);
    return pasted_;
}
void XProbe::clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
    keys_.clear();
    buttons_.clear();
    pasted_.reset();
}

// done is tested before the deadline, so a condition met at the last moment still counts.
bool XProbe::wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The 1x1 window is never mapped; it only receives the selection reply.
XObserver::XObserver(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (display_)
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
}

XObserver::~XObserver() {
    if (display_) XCloseDisplay(display_);
}

std::optional<std::string> XObserver::clipboard_text(std::chrono::milliseconds limit) {
    Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom property = XInternAtom(display_, "KORVEX_OBSERVER", False);
    // The flush sends the request, then polling every 10 ms instead of blocking bounds the call by
    // limit when no owner answers.
    XConvertSelection(display_, clipboard, utf8, property, window_, CurrentTime);
    XFlush(display_);
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        XEvent e;
        if (!XCheckTypedWindowEvent(display_, window_, SelectionNotify, &e)) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        if (e.xselection.property == None) return std::nullopt;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        std::string text(reinterpret_cast<char*>(data), count);
        if (data) XFree(data);
        if (type != utf8) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::pair<int, int> XObserver::pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
}

std::vector<unsigned> XObserver::keys_down() {
    char keymap[32];
    XQueryKeymap(display_, keymap);
    std::vector<unsigned> down;
    // XQueryKeymap gives one bit per keycode, bit code%8 of byte code/8; keycode 38 is bit 6 of
    // byte 4.
    for (unsigned code = 0; code < 256; ++code)
        if (keymap[code / 8] & (1 << (code % 8))) down.push_back(code);
    return down;
}

unsigned XObserver::buttons_down() {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    // Drops the keyboard modifier bits the mask also carries.
    return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

}  // namespace korvex::test
