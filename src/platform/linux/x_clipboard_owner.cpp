/*
 * Makes a program the owner of the X CLIPBOARD selection and serves its text to other X clients,
 * using its own display connection, a hidden window and a background thread. set() hands the text
 * over under the mutex, wakes the thread through a pipe and waits up to one second for it to be
 * taken. The thread appends an empty property to get a server timestamp, claims the selection with
 * that time when the PropertyNotify arrives, and from then on answers requests for TARGETS,
 * TIMESTAMP, UTF8_STRING, TEXT or Latin-1 STRING. Once another client takes the selection, the
 * text is dropped. The destructor sets stop, wakes the thread and joins it before the connection
 * is closed.
 */
#include "platform/linux/x_clipboard_owner.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
// Xlib names its result type Status, which is ours too.
#undef Status
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/input/text.h"

namespace korvex::posix {

// Fields above "The thread's own state" are shared with set() and the destructor under mutex;
// those below are touched only by the thread.
struct XClipboardOwner::Impl {
    Display* display = nullptr;
    Window window = 0;
    Atom clipboard = 0, targets = 0, utf8 = 0, text = 0, timestamp = 0, stamp_property = 0;
    // Self-pipe: a byte written to wake[1] interrupts the thread's poll on wake[0].
    int wake[2] = {-1, -1};

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> pending;  // handed over by set(), taken by the thread
    // Sequence numbers: set() waits until served reaches its number. If two calls arrive before
    // the thread runs, the second text replaces the first, awaiting becomes 2 and finish(2)
    // releases both waiters.
    std::uint64_t requested = 0, served = 0;
    bool stop = false;

    // The thread's own state.
    std::string text_now;
    bool owned = false;
    Time owned_since = CurrentTime;
    bool awaiting_stamp = false;
    std::uint64_t awaiting = 0;

    // Runs only after the destructor has joined the thread, or when open failed before any thread
    // existed.
    ~Impl() {
        if (display) XCloseDisplay(display);
        for (int fd : wake)
            if (fd >= 0) close(fd);
    }

    void run();
    void handle(XEvent& event);
    void answer(const XSelectionRequestEvent& request);
    void finish(std::uint64_t number) {
        std::lock_guard lock(mutex);
        served = number;
        changed.notify_all();
    }
};

namespace {

// STRING is Latin-1: characters beyond it become '?'.
std::string to_latin1(std::string_view utf8) {
    std::string out;
    std::size_t at = 0;
    while (at < utf8.size()) {
        Utf8Step step = next_code_point(utf8, at);
        // A byte that does not start a valid sequence (length 0) is skipped alone and becomes '?';
        // for example U+00E9 stays one byte and U+20AC becomes '?'.
        at += step.length ? step.length : 1;
        out.push_back(step.length && step.cp < 0x100 ? static_cast<char>(step.cp) : '?');
    }
    return out;
}

}  // namespace

void XClipboardOwner::Impl::answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // A reply left with property None tells the requestor that the conversion was refused.
    reply.property = None;
    // Obsolete clients name no property: the target stands in for it.
    Atom property = request.property == None ? request.target : request.property;
    // XMaxRequestSize counts 4-byte units; 64 bytes are left for the request's own header.
    const long max_bytes = XMaxRequestSize(display) * 4 - 64;
    // Requests that arrive while the window does not own the selection, or that name another
    // selection, are all refused.
    if (owned && request.selection == clipboard) {
        if (request.target == targets) {
            Atom offered[] = {targets, timestamp, utf8, text, XA_STRING};
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(offered), 5);
            reply.property = property;
        } else if (request.target == timestamp) {
            // owned_since is the server time the selection was claimed with, not the local clock.
            long stamp = static_cast<long>(owned_since);
            XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&stamp), 1);
            reply.property = property;
        } else if (request.target == utf8 || request.target == text || request.target == XA_STRING) {
            // Clipboard texts come in one frame, far below one request; a
            // larger one would need the incremental protocol and is refused.
            std::string data = request.target == XA_STRING ? to_latin1(text_now) : text_now;
            if (static_cast<long>(data.size()) <= max_bytes) {
                Atom type = request.target == XA_STRING ? XA_STRING : utf8;
                XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
                reply.property = property;
            }
        }
    }
    // A reply is sent for every request, including refusals, so the requestor is never left
    // waiting.
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
}

void XClipboardOwner::Impl::handle(XEvent& event) {
    switch (event.type) {
        case SelectionRequest: answer(event.xselectionrequest); break;
        case SelectionClear:
            if (event.xselectionclear.selection == clipboard) {
                owned = false;  // another client owns it now; our text is no longer the clipboard
                text_now.clear();
            }
            break;
        case PropertyNotify:
            // The zero-length append below gives the server time to own the
            // selection with, as the selection rules ask (never CurrentTime).
            if (awaiting_stamp && event.xproperty.atom == stamp_property) {
                awaiting_stamp = false;
                // The PropertyNotify time is a real server timestamp, which the claim uses and
                // TIMESTAMP later reports.
                owned_since = event.xproperty.time;
                XSetSelectionOwner(display, clipboard, window, owned_since);
                // The owner is read back because the server may refuse the claim; finish runs
                // either way, so set() reports that the text was taken, not that it was claimed.
                owned = XGetSelectionOwner(display, clipboard) == window;
                finish(awaiting);
            }
            break;
        default: break;
    }
}

void XClipboardOwner::Impl::run() {
    const int x_fd = ConnectionNumber(display);
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stop) return;
            // The text is taken under the lock; the timestamp itself arrives later as a
            // PropertyNotify.
            if (pending) {
                text_now = std::move(*pending);
                pending.reset();
                awaiting = requested;
                awaiting_stamp = true;
                XChangeProperty(display, window, stamp_property, XA_STRING, 8, PropModeAppend, nullptr, 0);
                XFlush(display);
            }
        }
        // Xlib may already hold events read from the socket that poll would not report, so the
        // queue is emptied before sleeping.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            handle(event);
        }
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            // The pipe is non-blocking, so draining stops once it is empty instead of blocking.
            while (read(wake[0], drain, sizeof drain) > 0) {
            }
        }
    }
}

XClipboardOwner::XClipboardOwner(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    // The thread gets the bare Impl pointer; impl_ outlives it because the destructor joins before
    // members are destroyed.
    thread_ = std::thread([impl = impl_.get()] { impl->run(); });
}

XClipboardOwner::~XClipboardOwner() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
    }
    char byte = 1;
    (void)!write(impl_->wake[1], &byte, 1);
    thread_.join();
}

Result<std::unique_ptr<XClipboardOwner>> XClipboardOwner::open(const std::string& display_name) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(display_name.c_str());
    if (!impl->display) return fail("the X display \"" + display_name + "\" could not be opened for the clipboard");
    if (pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("no pipe for the clipboard thread");
    Display* d = impl->display;
    // A 1x1 window placed off-screen; it is never mapped and serves only as the owner and for the
    // stamp property.
    impl->window = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    // PropertyChangeMask is what delivers the PropertyNotify that carries the claim's timestamp.
    XSelectInput(d, impl->window, PropertyChangeMask);
    impl->clipboard = XInternAtom(d, "CLIPBOARD", False);
    impl->targets = XInternAtom(d, "TARGETS", False);
    impl->utf8 = XInternAtom(d, "UTF8_STRING", False);
    impl->text = XInternAtom(d, "TEXT", False);
    impl->timestamp = XInternAtom(d, "TIMESTAMP", False);
    impl->stamp_property = XInternAtom(d, "KORVEX_CLIPBOARD_TIME", False);
    XFlush(d);
    return std::unique_ptr<XClipboardOwner>(new XClipboardOwner(std::move(impl)));
}

bool XClipboardOwner::set(std::string utf8) {
    std::unique_lock lock(impl_->mutex);
    std::uint64_t number = ++impl_->requested;
    impl_->pending = std::move(utf8);
    char byte = 1;
    (void)!write(impl_->wake[1], &byte, 1);
    // True once the thread has taken this text or a later one within one second; false on
    // time-out, and the text is still taken afterwards.
    return impl_->changed.wait_for(lock, std::chrono::seconds(1), [&] { return impl_->served >= number; });
}

}  // namespace korvex::posix
