/*
 * Injects keyboard and pointer input, sets the clipboard, keeps the display awake and locks the
 * session on a Wayland desktop through the xdg-desktop-portal D-Bus interfaces. open_portal_sink
 * first checks that RemoteDesktop answers, then Portal starts a bus thread that makes the portal
 * calls. The callers' input methods only push Ops onto a bounded queue and wake that thread
 * through an eventfd. The bus thread runs the CreateSession, SelectDevices and Start handshake,
 * each step answered by a Response signal, and then sends one call at a time through outbox_.
 * Releases and clipboard requests wait briefly on condition variables until the bus thread reports
 * them sent or answered. Destruction pushes Stop, which releases held input and closes the session
 * before the thread is joined.
 */
#include "platform/linux/portal_sink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/input/evdev_keys.h"
#include "core/input/keysyms.h"
#include "core/input/wheel_steps.h"
#include "core/ports/file_system.h"
#include "core/state/data_files.h"
#include "platform/linux/child_process.h"
#include "platform/linux/desktop_actions.h"

namespace korvex::posix {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
// Request objects live under this prefix, followed by the sender element and a handle token. Both
// the Response match and the expected request paths are built from it.
constexpr const char* kRequestPrefix = "/org/freedesktop/portal/desktop/request/";
constexpr const char* kSessionPrefix = "/org/freedesktop/portal/desktop/session/";
constexpr const char* kClipboard = "org.freedesktop.portal.Clipboard";

// The types the text is offered as; every one is written as UTF-8.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};
// How long set_clipboard waits for the desktop to take the selection, and
// the bus thread for an application to read a paste.
constexpr auto kClipboardWait = std::chrono::milliseconds(500);
constexpr int kPasteWriteMs = 1000;
// Inhibit's flags for suspend and idle, and how long one keep-awake holds.
constexpr std::uint32_t kInhibitSuspend = 4, kInhibitIdle = 8;
// Each keep-awake moves the end of the hold to one minute from now, so the inhibition ends one
// minute after the last request.
constexpr auto kAwakeHold = std::chrono::minutes(1);
// wl-copy, looked for in these folders only (never through a shell or
// PATH), and how long it may take to hand its server the text.
constexpr const char* kBinFolders[] = {"/usr/local/bin", "/usr/bin", "/bin"};
constexpr auto kWlCopyLimit = std::chrono::seconds(2);

// Returns the first executable wl-copy in the order of kBinFolders, or an empty string when none
// is found.
std::string find_wl_copy() {
    for (const char* folder : kBinFolders) {
        std::string path = std::string(folder) + "/wl-copy";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Device types of SelectDevices, and the persist mode that keeps the
// permission until the user revokes it.
constexpr std::uint32_t kDeviceKeyboard = 1, kDevicePointer = 2;
// The permission is kept across restarts through the restore token saved by save_token.
constexpr std::uint32_t kPersistUntilRevoked = 2;
// persist_mode and restore_token came with this interface version.
constexpr std::uint32_t kRestoreTokenVersion = 2;

// Linux button codes (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE) for our 1, 2, 3.
constexpr std::int32_t kButtons[] = {0, 0x110, 0x111, 0x112};
// Smooth scroll units per wheel notch, as desktops count a discrete step.
constexpr double kSmoothPerNotch = 10.0;
// Input queued for the bus thread beyond this is dropped.
constexpr std::size_t kMaxQueued = 4096;
// A restore token is a short string; anything longer is not ours.
constexpr std::uint64_t kMaxTokenBytes = 4096;

// The request and session path rule: the unique name without ':' and with
// '.' as '_'.
std::string sender_element(const char* unique_name) {
    // For example, the unique name ":1.42" becomes "1_42", so request paths read
    // .../request/1_42/korvexN.
    std::string out;
    for (const char* c = unique_name; *c; ++c)
        if (*c != ':') out.push_back(*c == '.' ? '_' : *c);
    return out;
}

// Holds one message reference and drops it at the end of the scope. Setting m to nullptr hands the
// message over, and unref of null does nothing.
struct BusMessage {
    sd_bus_message* m = nullptr;
    ~BusMessage() { sd_bus_message_unref(m); }
};

// The string values of some keys of an a{sv} the reader stands before (as
// "s" or "o"), and one "u"; others are skipped.
struct Results {
    // Each field stays empty when its key is missing or has an unexpected type.
    std::optional<std::string> session_handle, restore_token;
    std::optional<std::uint32_t> devices;
    std::optional<bool> clipboard_enabled;
};

// Walks the a{sv} one entry at a time. It returns sd-bus's negative errno on a malformed message,
// and otherwise the result of leaving the array.
int read_results(sd_bus_message* m, Results& out) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering gives a positive value for each entry, 0 at the end of the array and a negative
    // value on error. The check after the loop tells the last two cases apart.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        const std::string name = key;
        char type = 0;
        const char* contents = nullptr;
        // Peeking gives the variant's inner signature first, so a key of an unexpected type is
        // skipped instead of misread.
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) return r;
        const std::string inner = contents ? contents : "";
        std::optional<std::string>* text = name == "session_handle"  ? &out.session_handle
                                           : name == "restore_token" ? &out.restore_token
                                                                     : nullptr;
        if (text && (inner == "s" || inner == "o")) {
            const char* value = nullptr;
            if ((r = sd_bus_message_enter_container(m, 'v', inner.c_str())) < 0) return r;
            // inner[0] is 's' or 'o', and both are read as a C string.
            if ((r = sd_bus_message_read_basic(m, inner[0], &value)) < 0) return r;
            *text = value;
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        } else if (name == "devices" && inner == "u") {
            std::uint32_t value = 0;
            if ((r = sd_bus_message_read(m, "v", "u", &value)) < 0) return r;
            out.devices = value;
        } else if (name == "clipboard_enabled" && inner == "b") {
            int value = 0;
            if ((r = sd_bus_message_read(m, "v", "b", &value)) < 0) return r;
            out.clipboard_enabled = value != 0;
        } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// An empty path means there is no token file. A file that is missing, unreadable, not regular or
// larger than kMaxTokenBytes gives no token, and the portal then asks afresh.
std::string load_token(const std::string& path) {
    if (path.empty()) return {};
    FileRead read = os_file_system().read_regular_file(path, kMaxTokenBytes);
    if (read.status != FileReadStatus::Read) return {};
    std::string token(read.data.begin(), read.data.end());
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
    return token;
}

// What the bus thread is asked to send.
struct Op {
    // Stop is pushed only by the destructor and makes the bus thread finish.
    enum Kind { Motion, Button, Axis, AxisDiscrete, Keycode, Keysym, Clipboard, KeepAwake, Stop } kind;
    std::int32_t code = 0;     // button, key code, keysym, discrete axis
    std::int32_t value = 0;    // pressed (1) or released (0); discrete steps
    double x = 0, y = 0;       // motion and smooth axis
};

// State is Asking until Start is answered and Active while the session runs. Declined, Closed and
// Failed wait for the next input to ask again; see handle.
enum class State { Asking, Active, Declined, Closed, Failed };

constexpr const char* kAskingDescription =
    "RemoteDesktop portal, waiting for the desktop's consent (input is dropped until then)";

// A release waits this long at most for the bus thread to have sent it, so
// that a host ending right after releasing everything leaves nothing down.
constexpr auto kReleaseWait = std::chrono::milliseconds(100);
// How long the end of the host waits for the last releases to go out.
constexpr auto kFinishDrain = std::chrono::milliseconds(500);

// Caller threads touch queue_, the clip fields (under queue_mutex_) and description_ (under
// state_mutex_). They also read the atomic clipboard_enabled_. The fields below "Owned by the bus
// thread" are used by run and by the sd-bus callbacks it dispatches.
class Portal final : public PortalSink {
public:
    // Takes ownership of bus, which the destructor flushes and closes. The restore token is read
    // before the bus thread starts.
    Portal(sd_bus* bus, std::uint32_t version, bool clipboard, PortalSinkOptions options)
        : bus_(bus),
          version_(version),
          clipboard_offered_(clipboard),
          token_path_(std::move(options.token_path)),
          restore_token_(load_token(token_path_)),
          notices_(std::move(options.notices)),
          reask_gap_(options.reask_gap),
          actions_(notices_, options.backlight_root),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          wl_copy_(find_wl_copy()),
          description_(kAskingDescription) {
        // Without a unique name, sender_ is empty and the paths end at the prefix.
        const char* unique = nullptr;
        sd_bus_get_unique_name(bus_, &unique);
        sender_ = sender_element(unique ? unique : "");
        const std::string requests = std::string(kRequestPrefix) + sender_;
        const std::string sessions = std::string(kSessionPrefix) + sender_;
        // Matches first, so no Response can arrive unseen.
        const std::string response_rule = "type='signal',sender='" + std::string(kPortalName) +
                                          "',interface='org.freedesktop.portal.Request',member='Response',"
                                          "path_namespace='" + requests + "'";
        const std::string closed_rule = "type='signal',sender='" + std::string(kPortalName) +
                                        "',interface='org.freedesktop.portal.Session',member='Closed',"
                                        "path_namespace='" + sessions + "'";
        // Each match lives as long as its slot, and the destructor unrefs the slot. The callbacks
        // receive this Portal.
        sd_bus_add_match(bus_, &response_slot_, response_rule.c_str(), &Portal::on_response, this);
        sd_bus_add_match(bus_, &closed_slot_, closed_rule.c_str(), &Portal::on_closed, this);
        // SelectionTransfer is watched only when the portal has the clipboard interface.
        if (clipboard_offered_) {
            const std::string transfer_rule = "type='signal',sender='" + std::string(kPortalName) + "',interface='" +
                                              kClipboard + "',member='SelectionTransfer',path='" + kPortalPath + "'";
            sd_bus_add_match(bus_, &transfer_slot_, transfer_rule.c_str(), &Portal::on_transfer, this);
        }
        // The thread is started in the body, not the initialiser list. thread_ is declared before
        // the queue, the mutexes and the state, and these must exist before run starts.
        thread_ = std::thread([this] { run(); });
    }

    // Stop ignores the queue limit, so it always gets in. join waits for finish(), and only then
    // are the slots and the bus released, so no callback runs on a destroyed object.
    ~Portal() override {
        push(Op{Op::Stop});
        thread_.join();
        sd_bus_slot_unref(response_slot_);
        sd_bus_slot_unref(closed_slot_);
        sd_bus_slot_unref(transfer_slot_);
        sd_bus_slot_unref(selection_slot_);
        sd_bus_slot_unref(call_slot_);
        sd_bus_flush_close_unref(bus_);
        if (wake_ >= 0) ::close(wake_);
    }

    // Read under state_mutex_ because set_state rewrites it on the bus thread.
    std::string description() const override {
        std::lock_guard lock(state_mutex_);
        return description_;
    }

    void mouse_move(std::int32_t dx, std::int32_t dy) override {
        // Relative motion goes through unchanged, as doubles.
        push(Op{Op::Motion, 0, 0, static_cast<double>(dx), static_cast<double>(dy)});
    }

    void mouse_button(std::uint8_t button, bool down) override {
        // Only buttons 1 to 3 have a Linux code in kButtons; any other button is dropped. A
        // release waits for sending through settle.
        if (button < 1 || button > 3) return;
        push(Op{Op::Button, kButtons[button], down ? 1 : 0}, !down);
    }

    // Whole notches go as discrete steps, as the X sink clicks them; finer
    // amounts (a touch pad's scroll, a pinch) as smooth scrolling, which the
    // desktop adds up itself. Positive is away from the user, which is up:
    // the portal's vertical axis points down.
    void wheel(std::int32_t amount) override { scroll(amount, 0); }
    void hwheel(std::int32_t amount) override { scroll(amount, 1); }

    void key(KeyCode code, bool down) override {
        // The portal takes evdev key codes. A release waits for sending, as with buttons.
        auto evdev = key_code_to_evdev(code);
        if (!evdev) return;  // outside the vocabulary: nothing, as on the other sinks
        push(Op{Op::Keycode, static_cast<std::int32_t>(*evdev), down ? 1 : 0}, !down);
    }

    void type_text(std::span<const char16_t> units) override {
        // Each keysym becomes a press and a release, both added under one lock so every pair stays
        // together. The loop stops when two more would pass kMaxQueued, so a long text is cut
        // short, never split inside a pair. It does not wait for sending.
        auto keysyms = text_keysyms(units);
        std::lock_guard lock(queue_mutex_);
        for (std::uint32_t keysym : keysyms) {
            if (queue_.size() + 2 > kMaxQueued) break;
            queue_.push_back(Op{Op::Keysym, static_cast<std::int32_t>(keysym), 1});
            queue_.push_back(Op{Op::Keysym, static_cast<std::int32_t>(keysym), 0});
            queued_ += 2;
        }
        wake();
    }

    Status lock_workstation() override { return lock_session(); }
    void keep_awake() override { push(Op{Op::KeepAwake}); }
    // Ok once the desktop has taken the selection; applications then read
    // the text from the bus thread when they paste. Without the portal's
    // clipboard, wl-copy where it is installed; else an error, so that no
    // paste of the old text follows.
    Status set_clipboard(std::string_view utf8_text) override {
        // clipboard_enabled_ becomes true only after Start's answer grants the clipboard. Until
        // then, wl-copy is used.
        if (!clipboard_enabled_.load()) return copy_with_wl_copy(utf8_text);
        std::unique_lock lock(queue_mutex_);
        // Tickets number the requests. If callers 1 and 2 ask together, clip_text_ keeps only the
        // second text, and the bus thread answers ticket 2. Caller 1 then sees clip_answered_ 2 >
        // 1 and reports it was replaced.
        const std::uint64_t ticket = ++clip_asked_;
        clip_text_ = std::string(utf8_text);
        queue_.push_back(Op{Op::Clipboard});
        ++queued_;
        wake();
        // Waits at most kClipboardWait for an answer to this ticket or a later one. queue_mutex_
        // is released while it waits.
        if (!clip_done_.wait_for(lock, kClipboardWait, [&] { return clip_answered_ >= ticket; }))
            return fail("the desktop did not take the clipboard in time");
        if (clip_answered_ > ticket) return fail("a later clipboard text replaced this one");
        return clip_result_;
    }
    void adjust_brightness(bool up) override { actions_.adjust_brightness(up); }

private:
    // Runs wl-copy by its full path with the text as its input, within kWlCopyLimit. A failure to
    // run, or any exit code other than 0, becomes an error.
    Status copy_with_wl_copy(std::string_view utf8_text) {
        if (wl_copy_.empty())
            return fail("no clipboard in this Wayland session: the desktop's portal offers none and wl-copy is not "
                        "installed");
        auto ran = run_with_input({wl_copy_, "--type", "text/plain;charset=utf-8"}, utf8_text, kWlCopyLimit);
        if (!ran) return fail("the clipboard could not be set: " + ran.error().text);
        if (*ran != 0) return fail("the clipboard could not be set: wl-copy ended with " + std::to_string(*ran));
        return {};
    }

    // Both bounded as the X sink's notches are: a peer cannot scroll
    // without end with one event.
    void scroll(std::int32_t amount, std::int32_t axis) {
        // A zero scroll sends nothing.
        if (amount == 0) return;
        // Only the vertical axis flips. One notch up on the wheel becomes −1 on the portal's
        // downward axis, while the horizontal axis keeps its sign.
        const std::int32_t sign = axis == 0 ? -1 : 1;
        // A whole multiple of kUnitsPerNotch goes as AxisDiscrete. For example, three notches up
        // becomes −3, clamped to ±kMaxNotchesPerCall.
        if (amount % WheelSteps::kUnitsPerNotch == 0) {
            const std::int32_t notches =
                std::clamp(static_cast<std::int32_t>(amount / WheelSteps::kUnitsPerNotch),
                           -WheelSteps::kMaxNotchesPerCall, WheelSteps::kMaxNotchesPerCall);
            push(Op{Op::AxisDiscrete, axis, sign * notches});
            return;
        }
        // Other amounts are scaled so that one notch is kSmoothPerNotch units. Half a notch up
        // gives −5, clamped to ±kMaxNotchesPerCall × 10, and the axis picks whether the value goes
        // in x or y.
        const double limit = WheelSteps::kMaxNotchesPerCall * kSmoothPerNotch;
        double units = std::clamp(sign * amount * kSmoothPerNotch / WheelSteps::kUnitsPerNotch, -limit, limit);
        push(Op{Op::Axis, axis, 0, axis == 1 ? units : 0.0, axis == 0 ? units : 0.0});
    }

    // A release (`settle`) returns once the bus thread has sent it, or after
    // kReleaseWait: the host's exit on a signal follows its releases at once.
    void push(Op op, bool settle = false) {
        std::unique_lock lock(queue_mutex_);
        // A full queue drops every new op except Stop, so the destructor can always end the
        // thread.
        if (op.kind != Op::Stop && queue_.size() >= kMaxQueued) return;
        queue_.push_back(op);
        // queued_ counts every op ever pushed. mine is this op's number, which is compared with
        // sent_ to learn when it has gone out.
        const std::uint64_t mine = ++queued_;
        wake();
        // wait_for releases the lock while it waits, so a stalled bus delays a release by at most
        // kReleaseWait.
        if (settle) sent_changed_.wait_for(lock, kReleaseWait, [&] { return sent_ >= mine; });
    }

    // Adds to the eventfd's counter, which makes the bus thread's poll return. The result is not
    // checked: a wake that is already pending is enough.
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
    }

    // --- the bus thread ---------------------------------------------------

    void set_state(State state, const std::string& description, const std::string& notice) {
        // state_ is written only on the bus thread and is not locked. Only the description crosses
        // threads, and the notice is called without any lock held.
        state_ = state;
        {
            std::lock_guard lock(state_mutex_);
            description_ = description;
        }
        if (notices_ && !notice.empty()) notices_(notice);
    }

    // Clears session_ so no later call names a dead session. Failed lets the next input ask again
    // while the bus is still there.
    void fail_with(const std::string& why) {
        session_.clear();
        set_state(State::Failed, "none (the remote desktop portal failed: " + why + ")",
                  "Korvex: the remote desktop portal failed: " + why + "; input is received but not applied.");
    }

    // Asks first, then loops: process the bus, take the whole queue in one swap, handle the ops,
    // report progress, and sleep in wait.
    void run() {
        ask();
        for (;;) {
            if (!bus_lost_) {
                int r;
                // Each sd_bus_process call dispatches at most one message and returns a positive
                // value while it did work, so it is repeated until it returns 0.
                while ((r = sd_bus_process(bus_, nullptr)) > 0) {
                }
                // Once the bus is lost it is never used again. The ops still drain and sent_ still
                // advances, so waiting releases return.
                if (r < 0) {
                    bus_lost_ = true;
                    fail_with("the session bus connection was lost");
                }
            }
            std::deque<Op> ops;
            {
                std::lock_guard lock(queue_mutex_);
                // The swap keeps the lock short. taken_ becomes the number of every op pushed up
                // to this moment.
                ops.swap(queue_);
                taken_ = queued_;
            }
            for (const Op& op : ops) {
                // Stop ends the thread at once, and any ops after it in the same batch are
                // dropped.
                if (op.kind == Op::Stop) {
                    finish();
                    return;
                }
                handle(op);
            }
            // Everything taken so far is on its way once the outbox is empty.
            if (outbox_.empty() && taken_ > handed_) {
                // The flush writes the queued calls to the socket before sent_ advances, so a
                // waiting release returns only after its call has left the process.
                handed_ = taken_;
                if (!bus_lost_) sd_bus_flush(bus_);
                std::lock_guard lock(queue_mutex_);
                sent_ = handed_;
                sent_changed_.notify_all();
            }
            wait();
        }
    }

    // Polls the eventfd and the bus descriptor. The timeout is the sooner of the bus's next
    // deadline and the end of the keep-awake hold, capped at 60 s; it is −1, meaning no limit,
    // when neither applies.
    void wait() {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (!bus_lost_) {
            fds[1].fd = sd_bus_get_fd(bus_);
            int events = sd_bus_get_events(bus_);
            fds[1].events = static_cast<short>(events > 0 ? events : POLLIN);
            std::uint64_t until = 0;
            // until is an absolute CLOCK_MONOTONIC time in microseconds. It is turned into
            // milliseconds rounded up, so 1500 µs left gives 2 ms and poll never wakes just before
            // the deadline.
            if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::uint64_t now_us = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                       static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
                timeout = until <= now_us ? 0 : static_cast<int>(std::min<std::uint64_t>((until - now_us + 999) / 1000, 60000));
            }
        }
        if (awake_until_) {
            // Rounded up, so an end 0.3 ms away waits 1 ms instead of polling with 0 over and
            // over.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*awake_until_ - Clock::now()).count();
            int ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60000));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        ::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        // One read resets the eventfd's counter, which takes in every wake since the last read.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(wake_, &count, sizeof count);
        }
        // The hold ran out with no new keep-awake, so the inhibition is released.
        if (awake_until_ && Clock::now() >= *awake_until_) end_awake();
    }

    // Keep-awake is a one-shot reset of the idle timers elsewhere; here the
    // portal's Inhibit holds idle and suspend off for a while after each
    // request, then lets go.
    void hold_awake() {
        // Each call moves the end of the hold forward, and only the first call of a run sends
        // Inhibit. A failed send clears awake_until_, so the next request tries again.
        if (bus_lost_) return;
        const bool holding = awake_until_.has_value();
        awake_until_ = Clock::now() + kAwakeHold;
        if (holding) return;
        // A token of our own makes the request path known before the reply, so end_awake can close
        // it even if the reply has not arrived yet.
        const std::string token = "korvex" + std::to_string(++tokens_);
        inhibit_request_ = std::string(kRequestPrefix) + sender_ + "/" + token;
        BusMessage m;
        int r = sd_bus_message_new_method_call(bus_, &m.m, kPortalName, kPortalPath, "org.freedesktop.portal.Inhibit",
                                               "Inhibit");
        if (r >= 0)
            r = sd_bus_message_append(m.m, "sua{sv}", "", kInhibitSuspend | kInhibitIdle, 2, "handle_token", "s",
                                      token.c_str(), "reason", "s", "A paired device is controlling this computer");
        // No slot is kept, so the bus owns this pending call and on_inhibit_reply receives its
        // answer.
        if (r >= 0) r = sd_bus_call_async(bus_, nullptr, m.m, &Portal::on_inhibit_reply, this, 0);
        if (r < 0) awake_until_.reset();
    }

    // On success, the returned request path is what Close must name. On failure there is nothing
    // to close, and the reason is told once; awake_until_ stays set, so no new Inhibit is sent
    // until the hold runs out.
    static int on_inhibit_reply(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* portal = static_cast<Portal*>(self);
        if (!sd_bus_message_is_method_error(m, nullptr)) {
            const char* path = nullptr;
            if (sd_bus_message_read(m, "o", &path) >= 0 && path) portal->inhibit_request_ = path;
            return 0;
        }
        portal->inhibit_request_.clear();
        if (!portal->awake_noticed_ && portal->notices_) {
            portal->awake_noticed_ = true;
            const sd_bus_error* error = sd_bus_message_get_error(m);
            portal->notices_(std::string("Korvex: keeping the display awake is not available: ") +
                             (error && error->message ? error->message : "the desktop refused it") + ".");
        }
        return 0;
    }

    // Closing the Inhibit's Request object releases the inhibition. Without a path, as after a
    // refusal, only the timer is cleared.
    void end_awake() {
        awake_until_.reset();
        if (inhibit_request_.empty() || bus_lost_) return;
        BusMessage m;
        if (sd_bus_message_new_method_call(bus_, &m.m, kPortalName, inhibit_request_.c_str(),
                                           "org.freedesktop.portal.Request", "Close") >= 0)
            send_no_reply(m.m);
        inhibit_request_.clear();
    }

    // Locks through logind on the system bus, from a thread of its own: the
    // caller holds the input lock. What fails is told once.
    Status lock_session() {
        // A system bus is looked for before any thread starts: DBUS_SYSTEM_BUS_ADDRESS, or else
        // the usual socket. With neither, lock_session fails at once and tells the reason once.
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (!address && ::access("/run/dbus/system_bus_socket", F_OK) != 0) {
            std::string text = "Locking the screen is not available: no system bus to reach logind on.";
            if (!lock_noticed_->exchange(true) && notices_) notices_(text);
            return fail(text);
        }
        // The thread copies notices_ and the shared flag instead of using this, so it can outlive
        // the Portal. It is detached, Ok is returned before logind answers, and a failure reaches
        // only the notice.
        std::thread([notices = notices_, noticed = lock_noticed_] {
            sd_bus* system = nullptr;
            std::string why;
            // The blocking call to logind's session/auto path runs on a private system-bus
            // connection, off both the caller's thread and the bus thread.
            if (sd_bus_open_system(&system) < 0) {
                why = "the system bus could not be reached";
            } else {
                sd_bus_error error = SD_BUS_ERROR_NULL;
                sd_bus_message* reply = nullptr;
                if (sd_bus_call_method(system, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                       "org.freedesktop.login1.Session", "Lock", &error, &reply, "") < 0)
                    why = error.message ? error.message : "logind refused it";
                // The unref and free calls also take the null reply and empty error that a failure
                // leaves behind.
                sd_bus_message_unref(reply);
                sd_bus_error_free(&error);
                sd_bus_flush_close_unref(system);
            }
            if (!why.empty() && !noticed->exchange(true) && notices)
                notices("Korvex: locking the screen failed: " + why + ".");
        }).detach();
        return {};
    }

    void handle(const Op& op) {
        // KeepAwake returns early and so never counts as input for asking again.
        if (op.kind == Op::KeepAwake) {
            hold_awake();
            return;
        }
        // A Clipboard op is sent if its ticket is new. It then falls through to the state check,
        // so it also counts as input that can ask again.
        if (op.kind == Op::Clipboard) {
            std::string text;
            std::uint64_t ticket = 0;
            {
                std::lock_guard lock(queue_mutex_);
                text = std::move(clip_text_);
                ticket = clip_asked_;
            }
            // Several queued Clipboard ops share the latest ticket, and only the first one that
            // sees a new ticket sends it.
            if (ticket > clip_taken_) {
                clip_taken_ = ticket;
                set_selection(ticket, std::move(text));
            }
        }
        // Input arriving while the session is not Active is dropped. While Asking, the thread only
        // waits.
        if (state_ != State::Active) {
            // Input is what asks again, at most once a gap, never in a loop.
            if ((state_ == State::Closed || state_ == State::Declined || state_ == State::Failed) && !bus_lost_) {
                auto now = Clock::now();
                // With a gap of 30 s, for example, a stream of input after a decline asks once,
                // then again at the first input 30 s later.
                if (!last_reask_ || now - *last_reask_ >= reask_gap_) {
                    last_reask_ = now;
                    ask();
                }
            }
            return;
        }
        switch (op.kind) {
            case Op::Motion: notify("NotifyPointerMotion", "dd", op.x, op.y); break;
            case Op::Button:
                // track drops a release whose press was never sent.
                if (!track(held_buttons_, op)) break;
                notify("NotifyPointerButton", "iu", op.code, static_cast<std::uint32_t>(op.value));
                break;
            case Op::AxisDiscrete:
                notify("NotifyPointerAxisDiscrete", "ui", static_cast<std::uint32_t>(op.code), op.value);
                break;
            case Op::Axis: notify_axis(op.x, op.y); break;
            case Op::Keycode:
                if (!track(held_keys_, op)) break;
                notify("NotifyKeyboardKeycode", "iu", op.code, static_cast<std::uint32_t>(op.value));
                break;
            case Op::Keysym:
                notify("NotifyKeyboardKeysym", "iu", op.code, static_cast<std::uint32_t>(op.value));
                break;
            case Op::Clipboard:
            case Op::KeepAwake:
            case Op::Stop: break;
        }
    }

    // Ignores answers older than the latest answered ticket, so a slow refusal cannot overwrite a
    // newer result. Every waiting set_clipboard wakes and checks its own ticket.
    void answer_clipboard(std::uint64_t ticket, Status result) {
        std::lock_guard lock(queue_mutex_);
        if (ticket < clip_answered_) return;
        clip_answered_ = ticket;
        clip_result_ = std::move(result);
        clip_done_.notify_all();
    }

    // Refuses when there is no active session or the clipboard was not granted. Otherwise it sends
    // SetSelection with the session and mime_types set to kTextTypes.
    void set_selection(std::uint64_t ticket, std::string text) {
        if (state_ != State::Active) {
            answer_clipboard(ticket, fail("remote control is not allowed on the desktop"));
            return;
        }
        if (!clipboard_enabled_) {
            answer_clipboard(ticket, fail("the desktop offers no clipboard to remote control"));
            return;
        }
        BusMessage m;
        int r = sd_bus_message_new_method_call(bus_, &m.m, kPortalName, kPortalPath, kClipboard, "SetSelection");
        if (r >= 0) r = sd_bus_message_append(m.m, "o", session_.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m.m, 'a', "{sv}");
        if (r >= 0) r = sd_bus_message_open_container(m.m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m.m, "s", "mime_types");
        if (r >= 0) r = sd_bus_message_open_container(m.m, 'v', "as");
        if (r >= 0) r = sd_bus_message_open_container(m.m, 'a', "s");
        for (const char* type : kTextTypes)
            if (r >= 0) r = sd_bus_message_append(m.m, "s", type);
        // Four closes, in the reverse order of opening: the string array, the variant, the dict
        // entry and the outer a{sv}.
        for (int i = 0; i < 4 && r >= 0; ++i) r = sd_bus_message_close_container(m.m);
        if (r >= 0) {
            // Unreffing the earlier slot drops the reply callback of an earlier SetSelection, so
            // only the latest reaches on_selection_set. A caller whose ticket was superseded
            // learns it from the later answer.
            selection_slot_ = sd_bus_slot_unref(selection_slot_);
            // The ticket and text here are what the reply commits.
            setting_ticket_ = ticket;
            setting_text_ = std::move(text);
            r = sd_bus_call_async(bus_, &selection_slot_, m.m, &Portal::on_selection_set, this, 0);
        }
        if (r < 0) answer_clipboard(ticket, fail("the clipboard request could not be sent"));
    }

    // On success the pending text becomes selection_, which pastes read. On error the ticket gets
    // the desktop's reason.
    static int on_selection_set(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* portal = static_cast<Portal*>(self);
        if (sd_bus_message_is_method_error(m, nullptr)) {
            const sd_bus_error* error = sd_bus_message_get_error(m);
            portal->answer_clipboard(portal->setting_ticket_,
                                     fail(std::string("the desktop refused the clipboard: ") +
                                          (error && error->message ? error->message : "no reason given")));
            return 0;
        }
        portal->selection_ = std::move(portal->setting_text_);
        portal->answer_clipboard(portal->setting_ticket_, {});
        return 0;
    }

    // An application pastes: the text goes into the descriptor the portal
    // hands out for this transfer.
    static int on_transfer(sd_bus_message* m, void* self, sd_bus_error*) {
        // The signal carries the session, the mime type and a serial. Only our own session's
        // transfers are answered, and the type is ignored because every type is written as UTF-8.
        auto* portal = static_cast<Portal*>(self);
        const char* session = nullptr;
        const char* type = nullptr;
        std::uint32_t serial = 0;
        if (sd_bus_message_read(m, "osu", &session, &type, &serial) < 0) return 0;
        if (portal->session_.empty() || portal->session_ != session) return 0;
        BusMessage call;
        if (sd_bus_message_new_method_call(portal->bus_, &call.m, kPortalName, kPortalPath, kClipboard,
                                           "SelectionWrite") < 0 ||
            sd_bus_message_append(call.m, "ou", session, serial) < 0)
            return 0;
        // The slot owns the PendingWrite: its destroy callback frees it when the reply has been
        // handled or the bus goes away. Floating lets the bus keep the slot after our unref. When
        // the call cannot be sent, no slot exists and it is deleted here.
        auto* pending = new PendingWrite{portal, serial};
        sd_bus_slot* slot = nullptr;
        if (sd_bus_call_async(portal->bus_, &slot, call.m, &Portal::on_write_fd, pending, 0) < 0) {
            delete pending;
            return 0;
        }
        sd_bus_slot_set_destroy_callback(slot, [](void* p) { delete static_cast<PendingWrite*>(p); });
        sd_bus_slot_set_floating(slot, 1);
        sd_bus_slot_unref(slot);
        return 0;
    }

    // Ties each SelectionWrite reply to its portal and its transfer serial, since several pastes
    // can be open at once.
    struct PendingWrite {
        Portal* portal;
        std::uint32_t serial;
    };

    // ok is false when the portal refused, no descriptor came back, or the write failed or ran out
    // of time. SelectionWriteDone reports the result in every case while the session exists.
    static int on_write_fd(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* pending = static_cast<PendingWrite*>(data);
        Portal* portal = pending->portal;
        int fd = -1;
        bool ok = !sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "h", &fd) >= 0 && fd >= 0 &&
                  write_all(fd, portal->selection_);
        // If the session has closed meanwhile, there is nothing to send Done to.
        if (portal->session_.empty()) return 0;
        BusMessage done;
        if (sd_bus_message_new_method_call(portal->bus_, &done.m, kPortalName, kPortalPath, kClipboard,
                                           "SelectionWriteDone") >= 0 &&
            sd_bus_message_append(done.m, "oub", portal->session_.c_str(), pending->serial, ok ? 1 : 0) >= 0)
            portal->send_no_reply(done.m);
        return 0;
    }

    // Writes the text to a descriptor the message owns, waiting for a slow
    // reader at most kPasteWriteMs in all.
    static bool write_all(int fd, const std::string& text) {
        // Made non-blocking so that a reader that stops reading only costs the remaining time, and
        // cannot hold the bus thread inside write.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const auto until = Clock::now() + std::chrono::milliseconds(kPasteWriteMs);
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            // EAGAIN, EINTR and a zero-byte write go on to wait; every other error fails the
            // transfer.
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left));
        }
        return true;
    }

    // Presses are remembered so that a release whose press never went
    // (dropped before the session started) is not sent, and whatever is
    // still down goes up at the end.
    static bool track(std::set<std::int32_t>& held, const Op& op) {
        // A press is always sent, even when the key is already held, and a release is sent only
        // while the key is held. For example, press A, press A, release A, release A sends two
        // presses and one release.
        if (op.value) {
            held.insert(op.code);
            return true;
        }
        return held.erase(op.code) > 0;
    }

    template <typename... Args>
    void notify(const char* member, const char* types, Args... args) {
        BusMessage m;
        if (sd_bus_message_new_method_call(bus_, &m.m, kPortalName, kPortalPath, kRemoteDesktop, member) < 0) return;
        if (sd_bus_message_append(m.m, "oa{sv}", session_.c_str(), 0) < 0) return;
        if (sd_bus_message_append(m.m, types, args...) < 0) return;
        post(m);
    }

    // finish is set to true because each smooth step stands alone as a whole scroll series.
    void notify_axis(double dx, double dy) {
        BusMessage m;
        if (sd_bus_message_new_method_call(bus_, &m.m, kPortalName, kPortalPath, kRemoteDesktop, "NotifyPointerAxis") < 0)
            return;
        if (sd_bus_message_append(m.m, "oa{sv}dd", session_.c_str(), 1, "finish", "b", 1, dx, dy) < 0) return;
        post(m);
    }

    // The portal front end may hand each call to a thread of its own, so
    // calls sent together can overtake each other (a key's release before
    // its press): one call is in flight at a time, the next goes when its
    // reply is in.
    void post(BusMessage& m) {
        // Past kMaxQueued waiting calls, the new one is dropped.
        if (outbox_.size() >= kMaxQueued) return;
        // m.m is set to null so that BusMessage does not unref what the outbox now owns.
        outbox_.push_back(m.m);
        m.m = nullptr;
        send_next();
    }

    // Sends the head of the outbox while nothing is in flight. After call_async, the outbox's own
    // reference is dropped. If a send fails, in_flight_ stays false and the loop goes on to the
    // next call, so one failure does not stall the rest.
    void send_next() {
        while (!in_flight_ && !outbox_.empty() && !bus_lost_) {
            sd_bus_message* m = outbox_.front();
            outbox_.pop_front();
            int r = sd_bus_call_async(bus_, nullptr, m, &Portal::on_posted, this, 0);
            sd_bus_message_unref(m);
            in_flight_ = r >= 0;
        }
    }

    // An error reply frees the line just as a good reply does, so the next call goes out either
    // way.
    static int on_posted(sd_bus_message*, void* self, sd_bus_error*) {
        auto* portal = static_cast<Portal*>(self);
        portal->in_flight_ = false;
        portal->send_next();
        return 0;
    }

    // Discards unsent calls, used when the session they name is gone.
    void drop_outbox() {
        for (sd_bus_message* m : outbox_) sd_bus_message_unref(m);
        outbox_.clear();
    }

    // Marks the call as wanting no reply, so the portal sends none. The caller's BusMessage keeps
    // its reference and frees it.
    void send_no_reply(sd_bus_message* m) {
        sd_bus_message_set_expect_reply(m, 0);
        sd_bus_send(bus_, m, nullptr);
    }

    // Asks the portal for a session: CreateSession, SelectDevices, Start,
    // each answered by its request's Response signal.
    void ask() {
        // Forgets everything tied to the old session (unsent calls, held keys and buttons), then
        // starts CreateSession.
        session_.clear();
        drop_outbox();
        held_keys_.clear();
        held_buttons_.clear();
        set_state(State::Asking, kAskingDescription,
                  "Korvex: asking the desktop for remote control (a dialog may ask you to allow it).");
        step_ = Step::Create;
        // The session token takes a number first and call takes the next one. On the first ask
        // this gives korvex1 for the session and korvex2 for the request.
        const std::string session_token = "korvex" + std::to_string(++tokens_);
        // The lambda captures session_token by reference, which holds because call runs the lambda
        // before ask returns.
        call("CreateSession", [&](sd_bus_message* m, const std::string& handle_token) {
            return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", handle_token.c_str(),
                                         "session_handle_token", "s", session_token.c_str());
        });
    }

    enum class Step { Create, Select, Start };

    // request_ is set to the expected path before sending, so on_response recognises the Response
    // even when it arrives before the method reply. call_slot_ keeps only the latest call's reply
    // callback.
    template <typename Append>
    void call(const char* member, Append append) {
        const std::string handle_token = "korvex" + std::to_string(++tokens_);
        request_ = std::string(kRequestPrefix) + sender_ + "/" + handle_token;
        BusMessage m;
        int r = sd_bus_message_new_method_call(bus_, &m.m, kPortalName, kPortalPath, kRemoteDesktop, member);
        if (r >= 0) r = append(m.m, handle_token);
        if (r >= 0) {
            call_slot_ = sd_bus_slot_unref(call_slot_);
            r = sd_bus_call_async(bus_, &call_slot_, m.m, &Portal::on_call_reply, this, 0);
        }
        if (r < 0) fail_with(std::string(member) + " could not be sent");
    }

    // An error reply ends the handshake as Failed. A good reply may change request_ to the path
    // the portal returns.
    static int on_call_reply(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* portal = static_cast<Portal*>(self);
        if (sd_bus_message_is_method_error(m, nullptr)) {
            const sd_bus_error* error = sd_bus_message_get_error(m);
            portal->fail_with(error && error->message ? error->message : "a call was refused");
            return 0;
        }
        // An older portal may answer with a request path of its own.
        const char* path = nullptr;
        if (sd_bus_message_read(m, "o", &path) >= 0 && path) portal->request_ = path;
        return 0;
    }

    // Ignores signals for other requests and any signal outside Asking. request_ is cleared before
    // advance, so a repeated signal cannot advance twice.
    static int on_response(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* portal = static_cast<Portal*>(self);
        const char* path = sd_bus_message_get_path(m);
        if (!path || portal->state_ != State::Asking || portal->request_ != path) return 0;
        std::uint32_t response = 2;
        Results results;
        if (sd_bus_message_read(m, "u", &response) < 0 || read_results(m, results) < 0) {
            portal->fail_with("an answer could not be read");
            return 0;
        }
        portal->request_.clear();
        portal->advance(response, results);
        return 0;
    }

    // Acts only on our current session's path. Held input and queued calls are forgotten because
    // they ended with the session, and the next input asks again.
    static int on_closed(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* portal = static_cast<Portal*>(self);
        const char* path = sd_bus_message_get_path(m);
        if (!path || portal->session_.empty() || portal->session_ != path) return 0;
        portal->session_.clear();
        portal->held_keys_.clear();
        portal->held_buttons_.clear();
        portal->drop_outbox();
        portal->set_state(State::Closed,
                          "none (the desktop closed the remote control session; it is asked for again at the next input)",
                          "Korvex: the desktop closed the remote control session; input is not applied until it is "
                          "allowed again (asked at the next input).");
        return 0;
    }

    // 0 is success, 1 means the user declined (Declined), and any other value, such as 2, ends as
    // Failed.
    void advance(std::uint32_t response, const Results& results) {
        if (response != 0) {
            session_.clear();
            if (response == 1)
                set_state(State::Declined,
                          "none (remote control was declined on the desktop; it is asked for again at the next input)",
                          "Korvex: remote control was declined on the desktop; input is received but not applied.");
            else
                fail_with("the desktop ended the request");
            return;
        }
        // Each successful Response moves one step: Create stores the session and sends
        // SelectDevices, Select sends Start, and Start makes the session Active.
        switch (step_) {
            case Step::Create:
                if (!results.session_handle) {
                    fail_with("no session handle in the answer");
                    return;
                }
                session_ = *results.session_handle;
                step_ = Step::Select;
                call("SelectDevices", [&](sd_bus_message* m, const std::string& handle_token) {
                    int r = sd_bus_message_append(m, "o", session_.c_str());
                    if (r < 0) return r;
                    // Portals older than kRestoreTokenVersion get only the device types. Newer
                    // ones also get persist_mode, and a saved restore token when one was loaded.
                    if (version_ < kRestoreTokenVersion)
                        return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", handle_token.c_str(), "types",
                                                     "u", kDeviceKeyboard | kDevicePointer);
                    if (restore_token_.empty())
                        return sd_bus_message_append(m, "a{sv}", 3, "handle_token", "s", handle_token.c_str(), "types",
                                                     "u", kDeviceKeyboard | kDevicePointer, "persist_mode", "u",
                                                     kPersistUntilRevoked);
                    return sd_bus_message_append(m, "a{sv}", 4, "handle_token", "s", handle_token.c_str(), "types", "u",
                                                 kDeviceKeyboard | kDevicePointer, "persist_mode", "u",
                                                 kPersistUntilRevoked, "restore_token", "s", restore_token_.c_str());
                });
                break;
            case Step::Select:
                step_ = Step::Start;
                // The clipboard is asked for with the session, before it starts.
                if (clipboard_offered_) {
                    BusMessage m;
                    if (sd_bus_message_new_method_call(bus_, &m.m, kPortalName, kPortalPath, kClipboard,
                                                       "RequestClipboard") >= 0 &&
                        sd_bus_message_append(m.m, "oa{sv}", session_.c_str(), 0) >= 0)
                        send_no_reply(m.m);
                }
                call("Start", [&](sd_bus_message* m, const std::string& handle_token) {
                    return sd_bus_message_append(m, "osa{sv}", session_.c_str(), "", 1, "handle_token", "s",
                                                 handle_token.c_str());
                });
                break;
            case Step::Start: {
                // A token is good for one restore: the new one replaces it.
                if (results.restore_token && *results.restore_token != restore_token_) save_token(*results.restore_token);
                // The clipboard counts as usable only when its interface exists and Start's answer
                // says it was enabled; a missing key means no.
                clipboard_enabled_ = clipboard_offered_ && results.clipboard_enabled.value_or(false);
                std::string what = "keyboard and pointer";
                // For example, devices = 2 gives "pointer only", devices = 1 gives "keyboard
                // only", and an answer without devices keeps "keyboard and pointer".
                if (results.devices && !(*results.devices & kDeviceKeyboard)) what = "pointer only";
                if (results.devices && !(*results.devices & kDevicePointer)) what = "keyboard only";
                set_state(State::Active, "RemoteDesktop portal (" + what + ")",
                          "Korvex: remote control allowed on the desktop; input goes through the RemoteDesktop portal.");
                break;
            }
        }
    }

    // The token in memory changes even if the file cannot be written. A failed write is only told
    // through the notice.
    void save_token(const std::string& token) {
        restore_token_ = token;
        if (token_path_.empty()) return;
        auto saved = write_atomically(os_file_system(), token_path_, ByteView(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
        if (!saved && notices_)
            notices_("Korvex: the desktop's permission could not be kept (" + saved.error().text +
                     "); it is asked for again at the next start.");
    }

    // Whatever is still down goes up, and the session (started or still
    // waiting for consent) ends with the host.
    void finish() {
        // The inhibition is released first. Then held keys and buttons are released and the
        // session is closed, all through the outbox, so they arrive in that order.
        end_awake();
        if (bus_lost_) {
            drop_outbox();
            return;
        }
        if (state_ == State::Active) {
            for (std::int32_t code : held_keys_) notify("NotifyKeyboardKeycode", "iu", code, 0u);
            for (std::int32_t code : held_buttons_) notify("NotifyPointerButton", "iu", code, 0u);
        }
        BusMessage m;
        if (!session_.empty() &&
            sd_bus_message_new_method_call(bus_, &m.m, kPortalName, session_.c_str(), "org.freedesktop.portal.Session",
                                           "Close") >= 0)
            post(m);
        // What is still queued goes out in order, for a short while at most.
        const auto until = Clock::now() + kFinishDrain;
        while ((!outbox_.empty() || in_flight_) && Clock::now() < until) {
            // Processing replies is what lets send_next send the next call. Between rounds the
            // loop waits at most 10 ms for bus activity.
            if (sd_bus_process(bus_, nullptr) < 0) break;
            sd_bus_wait(bus_, 10'000);
        }
        // Anything not sent within kFinishDrain is dropped, then what remains in the bus's own
        // queue is flushed before the thread ends.
        drop_outbox();
        sd_bus_flush(bus_);
    }

    sd_bus* bus_;
    const std::uint32_t version_;
    const bool clipboard_offered_;  // the portal has the clipboard interface
    const std::string token_path_;
    std::string restore_token_;
    NoticeFn notices_;
    const Clock::duration reask_gap_;
    DesktopActions actions_;
    // The eventfd callers wake the bus thread with; it is −1 if eventfd failed, which the
    // destructor checks.
    const int wake_;
    const std::string wl_copy_;  // empty: not installed
    std::thread thread_;

    // Guards queue_, queued_, sent_ and every clip_ field that callers share with the bus thread.
    std::mutex queue_mutex_;
    std::condition_variable sent_changed_;
    std::deque<Op> queue_;
    std::uint64_t queued_ = 0, sent_ = 0;  // ops queued, and handed to the bus, so far
    // set_clipboard's texts by ticket, and the answer for the latest one.
    std::condition_variable clip_done_;
    std::string clip_text_;
    std::uint64_t clip_asked_ = 0, clip_answered_ = 0;
    Status clip_result_;

    mutable std::mutex state_mutex_;
    std::string description_;

    // Owned by the bus thread.
    std::string sender_;
    sd_bus_slot* response_slot_ = nullptr;
    sd_bus_slot* closed_slot_ = nullptr;
    sd_bus_slot* call_slot_ = nullptr;
    sd_bus_slot* transfer_slot_ = nullptr;
    sd_bus_slot* selection_slot_ = nullptr;
    std::atomic<bool> clipboard_enabled_{false};  // read by set_clipboard's callers
    // clip_taken_ is the latest ticket the bus thread has started on. setting_ticket_ is the one
    // whose SetSelection reply is awaited.
    std::uint64_t clip_taken_ = 0, setting_ticket_ = 0;
    std::string setting_text_;  // waiting for the desktop to take it
    std::string selection_;     // what a paste reads
    State state_ = State::Asking;
    Step step_ = Step::Create;
    std::string request_;  // the request whose Response is awaited
    std::string session_;  // the session's object path, once created
    std::uint64_t tokens_ = 0;
    std::optional<Clock::time_point> last_reask_;
    std::set<std::int32_t> held_keys_, held_buttons_;
    bool bus_lost_ = false;
    std::deque<sd_bus_message*> outbox_;  // calls waiting for the one in flight
    bool in_flight_ = false;
    std::uint64_t taken_ = 0, handed_ = 0;  // ops taken from the queue, and of those all sent
    std::optional<Clock::time_point> awake_until_;  // while the idle inhibition holds
    std::string inhibit_request_;                   // its request, closed to let go
    bool awake_noticed_ = false;
    // Shared with the detached lock threads, so a lock failure is told once even after this object
    // is gone.
    std::shared_ptr<std::atomic<bool>> lock_noticed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

// Connects to the user's session bus and reads RemoteDesktop's version with a blocking property
// read. On failure the bus is closed and the error gives the reason. The clipboard counts as
// present when its version property can be read at all.
Result<std::unique_ptr<PortalSink>> open_portal_sink(PortalSinkOptions options) {
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) return fail("no session D-Bus to reach the desktop portal on");
    // Only this check waits for an answer; a portal that does not answer
    // within seconds counts as none.
    sd_bus_set_method_call_timeout(bus, 5'000'000);
    std::uint32_t version = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    r = sd_bus_get_property_trivial(bus, kPortalName, kPortalPath, kRemoteDesktop, "version", &error, 'u', &version);
    if (r < 0) {
        std::string why = error.message ? error.message : "no answer";
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
        return fail("the desktop offers no remote desktop portal (" + why + ")");
    }
    sd_bus_error_free(&error);
    std::uint32_t clipboard_version = 0;
    const bool clipboard =
        sd_bus_get_property_trivial(bus, kPortalName, kPortalPath, kClipboard, "version", nullptr, 'u', &clipboard_version) >= 0;
    // The Portal takes ownership of the bus; its destructor closes it.
    return std::unique_ptr<PortalSink>(new Portal(bus, version, clipboard, std::move(options)));
}

}  // namespace korvex::posix
