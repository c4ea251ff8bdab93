// An X client that owns the focused window of a display and stamps every key
// that reaches it with CLOCK_MONOTONIC, one line per key on standard output:
//   "P <keysym> <ns>" for a press, "R <keysym> <ns>" for a release.
// It prints "ready" once its window has the focus. The stamp is taken as
// soon as the event is read, before anything else is done with it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Whole lines with one write each, so a reader never sees half of one.
bool emit(const char* text, int length) {
    return length > 0 && write(STDOUT_FILENO, text, static_cast<std::size_t>(length)) == length;
}

}  // namespace

int main(int argc, char** argv) {
    const char* display_name = nullptr;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--display") == 0) display_name = argv[i + 1];
    Display* display = XOpenDisplay(display_name);
    if (display == nullptr) {
        std::fprintf(stderr, "key-stamp: cannot open display %s\n", display_name ? display_name : "(DISPLAY)");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                              static_cast<unsigned>(DisplayWidth(display, screen)),
                                              static_cast<unsigned>(DisplayHeight(display, screen)), 0, 0, 0);
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XMapRaised(display, window);

    bool ready = false;
    char line[64];
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        const long long now = monotonic_ns();
        switch (event.type) {
            case KeyPress:
            case KeyRelease: {
                const KeySym keysym = XLookupKeysym(&event.xkey, 0);
                const int length =
                    std::snprintf(line, sizeof line, "%c %lu %lld\n", event.type == KeyPress ? 'P' : 'R', keysym, now);
                if (!emit(line, length)) return 0;  // the reader is gone
                break;
            }
            case MapNotify:
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                XSync(display, False);
                if (!ready) {
                    ready = true;
                    if (!emit("ready\n", 6)) return 0;
                }
                break;
            case FocusOut:
                // Nothing else should take the focus; if something does, take it back.
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                XFlush(display);
                break;
            default:
                break;
        }
    }
}
