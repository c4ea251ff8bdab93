#include "platform/linux/xtest_sink.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <xcb/xtest.h>
// Xlib names its result type Status, which is ours too.
#undef Status

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/input/keysyms.h"
#include "core/input/wheel_steps.h"
#include "platform/linux/desktop_actions.h"
#include "platform/linux/x_clipboard_owner.h"

namespace korvex::posix {
namespace {

using Clock = std::chrono::steady_clock;

// Xlib's default handler ends the process on any protocol error; a failed
// request (a window gone, a keycode refused) must only fail that request.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// A spare binding is given back once unused this long.
constexpr auto kSpareIdle = std::chrono::seconds(2);
// A spare keycode is bound to a new keysym only this long after its last
// use, so that clients still translating earlier key events (with a keymap
// fetched after the change) have had time to do so.
constexpr auto kSpareReuseGap = std::chrono::milliseconds(100);

// The core keyboard mapping as this sink last read it.
class KeyboardMap {
public:
    void load(Display* d) {
        XDisplayKeycodes(d, &min_, &max_);
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(d, static_cast<::KeyCode>(min_), max_ - min_ + 1, &per);
        per_ = syms ? per : 0;
        syms_.assign(syms, syms ? syms + static_cast<std::size_t>(per_) * (max_ - min_ + 1) : syms);
        if (syms) XFree(syms);
    }
    struct Found {
        unsigned code;
        int index;
    };
    // The lowest index first, so a keysym on a key's first level is found
    // there and not on another key's second.
    std::optional<Found> find(KeySym keysym, int max_index) const {
        for (int index = 0; index <= std::min(max_index, per_ - 1); ++index)
            for (int code = min_; code <= max_; ++code)
                if (at(code, index) == keysym) return Found{static_cast<unsigned>(code), index};
        return std::nullopt;
    }
    // The keysym in one column of the key's row (NoSymbol past the row).
    KeySym keysym(int code, int index) const { return index < per_ ? at(code, index) : NoSymbol; }
    bool empty(int code) const {
        for (int index = 0; index < per_; ++index)
            if (at(code, index) != NoSymbol) return false;
        return true;
    }
    void set(int code, KeySym keysym) {
        for (int index = 0; index < per_; ++index)
            syms_[static_cast<std::size_t>((code - min_) * per_ + index)] = index < 2 ? keysym : NoSymbol;
    }
    int min() const { return min_; }
    int max() const { return max_; }

private:
    KeySym at(int code, int index) const { return syms_[static_cast<std::size_t>((code - min_) * per_ + index)]; }
    int min_ = 8, max_ = 8, per_ = 0;
    std::vector<KeySym> syms_;
};

// A layout's keysym in the form text is typed in (codepoint_to_keysym's):
// national layouts name their letters by legacy keysyms (Cyrillic_pe,
// EuroSign) where text names them by Unicode. Function, keypad and dead
// keys stay themselves, so '+' is never looked for on the keypad nor a
// combining accent on a dead key.
std::uint32_t typed_form(KeySym keysym) {
    if (keysym < 0x100 || keysym >= 0xFE00) return static_cast<std::uint32_t>(keysym);
    // libX11's own table, exported but not declared: looked up once, and
    // without it only Latin-1 and Unicode keysyms are matched.
    using ToUcs = unsigned int (*)(KeySym);
    static const auto to_ucs = reinterpret_cast<ToUcs>(dlsym(RTLD_DEFAULT, "KeySymToUcs4"));
    if (!to_ucs) return static_cast<std::uint32_t>(keysym);
    auto keysym_form = codepoint_to_keysym(static_cast<char32_t>(to_ucs(keysym)));
    return keysym_form ? *keysym_form : static_cast<std::uint32_t>(keysym);
}

// Where each group of the layout has each keysym text may need: the keycode
// that types it alone and the one that types it with Shift (0: none). A
// keysym reached only with other modifiers (AltGr) is not here: it goes
// through a spare keycode, which types the same in every group.
class LayoutKeys {
public:
    struct Place {
        unsigned plain = 0;
        unsigned shifted = 0;
    };

    // `skip` names the keycodes this sink binds itself.
    void load(Display* d, const KeyboardMap& core, const std::function<bool(unsigned)>& skip) {
        for (auto& group : groups_) group.clear();
        count_ = 1;
        XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        if (!xkb) {
            // A server without XKB: the core mapping's first two columns.
            for (int code = core.min(); code <= core.max(); ++code)
                for (int shifted = 0; shifted < 2; ++shifted)
                    if (!skip(static_cast<unsigned>(code)))
                        note(0, core.keysym(code, shifted), static_cast<unsigned>(code), shifted);
            return;
        }
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code)
            count_ = std::max(count_, static_cast<int>(XkbKeyNumGroups(xkb, code)));
        count_ = std::min(count_, XkbNumKbdGroups);
        // Every unshifted place before any shifted one, the lowest keycode
        // first: a keysym is typed without Shift where it can be.
        for (int group = 0; group < count_; ++group)
            for (int shifted = 0; shifted < 2; ++shifted)
                for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
                    if (skip(static_cast<unsigned>(code))) continue;
                    unsigned consumed = 0;
                    KeySym keysym = NoSymbol;
                    unsigned state = XkbBuildCoreState(shifted ? ShiftMask : 0, group);
                    if (XkbTranslateKeyCode(xkb, static_cast<::KeyCode>(code), state, &consumed, &keysym))
                        note(group, keysym, static_cast<unsigned>(code), shifted);
                }
        XkbFreeKeyboard(xkb, 0, True);
    }

    int groups() const { return count_; }

    const Place* find(int group, std::uint32_t keysym) const {
        const auto& places = groups_[static_cast<std::size_t>(group)];
        auto it = places.find(keysym);
        return it == places.end() ? nullptr : &it->second;
    }

private:
    void note(int group, KeySym keysym, unsigned code, int shifted) {
        if (keysym == NoSymbol) return;
        auto& place = groups_[static_cast<std::size_t>(group)][typed_form(keysym)];
        unsigned& slot = shifted ? place.shifted : place.plain;
        if (slot == 0) slot = code;
    }

    std::array<std::unordered_map<std::uint32_t, Place>, XkbNumKbdGroups> groups_;
    int count_ = 1;
};

class XTestSink final : public InputSink {
public:
    XTestSink(Display* display, std::string name, std::unique_ptr<XClipboardOwner> clipboard, XTestSinkOptions options)
        : display_(display),
          xcb_(XGetXCBConnection(display)),
          name_(std::move(name)),
          clipboard_(std::move(clipboard)),
          actions_(options.notices, options.backlight_root),
          notices_(std::move(options.notices)) {
        // xcb asks for the extension at its first request; asked now, the
        // first key does not wait for a round trip.
        xcb_get_extension_data(xcb_, &xcb_test_id);
        map_.load(display_);
        for (int code = map_.min(); code <= map_.max(); ++code)
            if (map_.empty(code)) spares_[static_cast<unsigned>(code)] = Spare{};
        // With XKB a client hears of a new keymap (setxkbmap, the desktop's
        // layout switcher) only through XKB's own events.
        int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(display_, &opcode, &xkb_event_, &error_base, &major, &minor)) {
            const unsigned long kinds = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(display_, XkbUseCoreKbd, kinds, kinds);
        } else {
            xkb_event_ = -1;
        }
    }

    ~XTestSink() override {
        std::lock_guard lock(mutex_);
        // Whatever this sink still holds goes up, and the layout gets its
        // spare keycodes back.
        for (const auto& [keysym, held] : held_) XTestFakeKeyEvent(display_, held.code, False, 0);
        for (auto& [code, spare] : spares_)
            if (spare.keysym != NoSymbol) unbind(code, spare);
        XSync(display_, False);
        clipboard_.reset();
        XCloseDisplay(display_);
    }

    void mouse_move(std::int32_t dx, std::int32_t dy) override {
        std::lock_guard lock(mutex_);
        begin();
        // The request carries 16-bit deltas.
        while (dx != 0 || dy != 0) {
            int sx = std::clamp(dx, -32767, 32767), sy = std::clamp(dy, -32767, 32767);
            fake(XCB_MOTION_NOTIFY, kRelative, static_cast<std::int16_t>(sx), static_cast<std::int16_t>(sy));
            dx -= sx;
            dy -= sy;
        }
        send();
    }

    void mouse_button(std::uint8_t button, bool down) override {
        // Ours count 1 left, 2 right, 3 middle; X counts 1 left, 2 middle, 3 right.
        static constexpr unsigned kXButton[] = {0, 1, 3, 2};
        if (button < 1 || button > 3) return;
        std::lock_guard lock(mutex_);
        begin();
        fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, kXButton[button]);
        send();
    }

    void wheel(std::int32_t amount) override { click_wheel(vertical_, amount, 4, 5); }
    void hwheel(std::int32_t amount) override { click_wheel(horizontal_, amount, 7, 6); }

    void key(KeyCode code, bool down) override {
        auto keysym = key_code_to_keysym(code);
        if (!keysym) return;  // outside the vocabulary: nothing, as on Windows
        std::lock_guard lock(mutex_);
        begin();
        if (down) {
            auto it = held_.find(*keysym);
            std::optional<unsigned> kc;
            if (it != held_.end()) kc = it->second.code;  // a repeat goes to the same keycode
            else kc = keycode_for(*keysym, 255);
            if (!kc) return;
            fake(XCB_KEY_PRESS, *kc);
            if (it == held_.end()) {
                held_[*keysym] = Held{*kc};
                if (auto spare = spares_.find(*kc); spare != spares_.end()) ++spare->second.holders;
            }
        } else {
            auto it = held_.find(*keysym);
            if (it != held_.end()) {
                fake(XCB_KEY_RELEASE, it->second.code);
                if (auto spare = spares_.find(it->second.code); spare != spares_.end()) {
                    --spare->second.holders;
                    spare->second.used = Clock::now();
                }
                held_.erase(it);
            } else if (auto found = map_.find(*keysym, 255)) {
                // Not pressed by us (a second release from release_all): the
                // server ignores the release of a key that is up.
                fake(XCB_KEY_RELEASE, found->code);
            }
        }
        send();
    }

    void type_text(std::span<const char16_t> units) override {
        auto keysyms = text_keysyms(units);
        std::lock_guard lock(mutex_);
        begin();
        if (layout_stale_) {
            layout_.load(display_, map_, [this](unsigned code) { return spares_.contains(code); });
            layout_stale_ = false;
        }
        const bool shift_held = held_.contains(kKeysymShiftL) || held_.contains(0xFFE2);
        std::optional<unsigned> shift_code;
        auto shift = [&] {
            if (!shift_code) shift_code = keycode_for(kKeysymShiftL, 0);
            return shift_code.has_value();
        };
        // The group the user has active; a character only another group has
        // is typed in that group, locked for as long as the text stays in
        // it, and the user's group is locked again at the end. Clients read
        // the group from each key event's state, so each character arrives
        // as itself.
        const int groups = layout_.groups();
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) != Success) state = XkbStateRec{};
        // The text says which case each letter is; Caps Lock on at this PC
        // would turn them around. It is let go for the text and locked again
        // after, as the user's group is.
        const bool caps_lock = (state.locked_mods & LockMask) != 0;
        if (caps_lock) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
        const int user = groups > 1 ? state.group % groups : 0;
        int active = user;
        for (std::uint32_t keysym : keysyms) {
            // Where Shift is as the character needs it: with Shift held
            // only the shifted place will do.
            auto place_in = [&](int group) -> const LayoutKeys::Place* {
                const auto* place = layout_.find(group, keysym);
                if (!place) return nullptr;
                if (shift_held) return place->shifted ? place : nullptr;
                return place->plain || (place->shifted && shift()) ? place : nullptr;
            };
            int group = active;
            const LayoutKeys::Place* place = place_in(active);
            if (!place && active != user) place = place_in(group = user);
            for (int other = 0; !place && other < groups; ++other)
                if (other != active && other != user) place = place_in(group = other);
            unsigned code = 0;
            bool wrap_shift = false;
            if (place) {
                if (group != active) lock_group(state, user, group, groups);
                active = group;
                wrap_shift = !shift_held && !place->plain;
                code = shift_held || wrap_shift ? place->shifted : place->plain;
            } else {
                // On no group's first two levels (or Shift is in the way):
                // a spare keycode, which has one group and so types the
                // same in whichever is active.
                auto spare = bind_spare(keysym);
                if (!spare) continue;
                code = *spare;
            }
            if (wrap_shift) XTestFakeKeyEvent(display_, *shift_code, True, 0);
            XTestFakeKeyEvent(display_, code, True, 0);
            XTestFakeKeyEvent(display_, code, False, 0);
            if (wrap_shift) XTestFakeKeyEvent(display_, *shift_code, False, 0);
            if (auto spare = spares_.find(code); spare != spares_.end()) spare->second.used = Clock::now();
        }
        if (active != user) XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(state.locked_group));
        if (caps_lock) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
        XFlush(display_);
    }

    Status lock_workstation() override { return actions_.lock(); }

    void keep_awake() override {
        // A one-shot reset of the idle timer (blanking and DPMS), like the
        // Windows call without a lasting state.
        std::lock_guard lock(mutex_);
        XForceScreenSaver(display_, ScreenSaverReset);
        XFlush(display_);
    }

    Status set_clipboard(std::string_view utf8_text) override {
        if (!clipboard_) return fail("no clipboard owner on display " + name_);
        if (clipboard_->set(std::string(utf8_text))) return {};
        if (!clipboard_noticed_) {
            clipboard_noticed_ = true;
            if (notices_) notices_("The clipboard could not be taken on display " + name_ + ".");
        }
        return fail("the clipboard could not be taken on display " + name_);
    }

    void adjust_brightness(bool up) override { actions_.adjust_brightness(up); }

private:
    struct Held {
        unsigned code;
    };
    struct Spare {
        KeySym keysym = NoSymbol;
        int holders = 0;
        Clock::time_point used{};
    };

    // Every operation starts here: it follows layout changes made by others
    // and gives back spare keycodes that have been idle a while.
    void begin() {
        bool remapped = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // Our own binding of a spare keycode leaves the layout as it was.
            auto own = [&](int first, int count) { return count == 1 && spares_.contains(static_cast<unsigned>(first)); };
            if (event.type == MappingNotify && event.xmapping.request == MappingKeyboard) {
                remapped = true;
                if (!own(event.xmapping.first_keycode, event.xmapping.count)) layout_stale_ = true;
            } else if (xkb_event_ >= 0 && event.type == xkb_event_) {
                const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
                remapped = true;
                if (xkb->any.xkb_type != XkbMapNotify || !own(xkb->map.first_key_sym, xkb->map.num_key_syms))
                    layout_stale_ = true;
            }
        }
        if (remapped) {
            map_.load(display_);
            if (layout_stale_) follow_spares();
        }
        if (bound_ == 0) return;
        auto now = Clock::now();
        for (auto& [code, spare] : spares_)
            if (spare.keysym != NoSymbol && spare.holders == 0 && now - spare.used > kSpareIdle) unbind(code, spare);
    }

    // A new layout replaces the keycodes this sink had bound, and may use
    // some that were empty or free others: the spares are what is empty
    // now, and a binding counts only where the key still has it. A key held
    // on a dropped one still goes up there (its keycode is in held_).
    void follow_spares() {
        for (auto it = spares_.begin(); it != spares_.end();) {
            auto& [code, spare] = *it;
            const int c = static_cast<int>(code);
            bool still_ours = spare.keysym != NoSymbol && map_.keysym(c, 0) == spare.keysym;
            if (spare.keysym != NoSymbol && !still_ours) {
                spare.keysym = NoSymbol;
                --bound_;
            }
            if (!still_ours && !map_.empty(c)) it = spares_.erase(it);
            else ++it;
        }
        for (int code = map_.min(); code <= map_.max(); ++code)
            if (map_.empty(code)) spares_.try_emplace(static_cast<unsigned>(code));
    }

    // Locks the group that makes `group` the active one, from the state read
    // when the user's group was `user`.
    void lock_group(const XkbStateRec& state, int user, int group, int groups) {
        int locked = ((state.locked_group + group - user) % groups + groups) % groups;
        XkbLockGroup(display_, XkbUseCoreKbd, static_cast<unsigned>(locked));
    }

    std::optional<unsigned> keycode_for(KeySym keysym, int max_index) {
        if (auto found = map_.find(keysym, max_index)) return found->code;
        return bind_spare(keysym);
    }

    std::optional<unsigned> bind_spare(KeySym keysym) {
        for (auto& [code, spare] : spares_)
            if (spare.keysym == keysym) return code;
        // A free one, else the one unused longest that nobody holds.
        Spare* chosen = nullptr;
        unsigned chosen_code = 0;
        for (auto& [code, spare] : spares_) {
            if (spare.holders > 0) continue;
            bool better = !chosen || (chosen->keysym != NoSymbol &&
                                      (spare.keysym == NoSymbol || spare.used < chosen->used));
            if (better) {
                chosen = &spare;
                chosen_code = code;
            }
        }
        if (!chosen) return std::nullopt;
        if (chosen->keysym != NoSymbol) {
            auto since = Clock::now() - chosen->used;
            if (since < kSpareReuseGap) {
                XSync(display_, False);
                std::this_thread::sleep_for(kSpareReuseGap - since);
            }
        } else {
            ++bound_;
        }
        KeySym both[2] = {keysym, keysym};
        XChangeKeyboardMapping(display_, static_cast<int>(chosen_code), 2, both, 1);
        map_.set(static_cast<int>(chosen_code), keysym);
        chosen->keysym = keysym;
        chosen->used = Clock::now();
        return chosen_code;
    }

    void unbind(unsigned code, Spare& spare) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display_, static_cast<int>(code), 2, none, 1);
        map_.set(static_cast<int>(code), NoSymbol);
        spare.keysym = NoSymbol;
        --bound_;
    }

    void click_wheel(WheelSteps& steps, std::int32_t amount, unsigned positive, unsigned negative) {
        std::lock_guard lock(mutex_);
        begin();
        std::int32_t notches = steps.add(amount);
        unsigned button = notches > 0 ? positive : negative;
        for (std::int32_t i = 0; i < std::abs(notches); ++i) {
            fake(XCB_BUTTON_PRESS, button);
            fake(XCB_BUTTON_RELEASE, button);
        }
        send();
    }

    // Keys, buttons and motion go out as xcb requests on Xlib's connection:
    // XFlush reads the socket twice more after its write (for events that
    // begin() looks for anyway), xcb_flush only writes. The two libraries keep
    // one request order on the connection: whichever writes next sends the
    // other's queue first.
    static constexpr std::uint8_t kRelative = 1;  // motion's detail: relative to the pointer
    void fake(std::uint8_t type, unsigned detail, std::int16_t x = 0, std::int16_t y = 0) {
        xcb_test_fake_input(xcb_, type, static_cast<std::uint8_t>(detail), XCB_CURRENT_TIME, XCB_NONE, x, y, 0);
    }
    void send() { xcb_flush(xcb_); }

    std::mutex mutex_;
    Display* display_;
    xcb_connection_t* xcb_;
    std::string name_;
    std::unique_ptr<XClipboardOwner> clipboard_;
    DesktopActions actions_;
    NoticeFn notices_;
    bool clipboard_noticed_ = false;
    KeyboardMap map_;
    LayoutKeys layout_;
    bool layout_stale_ = true;  // rebuilt at the next text after a layout change
    int xkb_event_ = -1;        // XKB's event type, -1 without XKB
    std::map<unsigned, Spare> spares_;
    int bound_ = 0;
    std::map<std::uint32_t, Held> held_;  // keysym -> the keycode it went down on
    WheelSteps vertical_, horizontal_;
};

}  // namespace

Result<std::unique_ptr<InputSink>> open_xtest_sink(XTestSinkOptions options) {
    XSetErrorHandler(ignore_x_error);
    Display* display = XOpenDisplay(options.display.c_str());
    if (!display) return fail("the X display \"" + options.display + "\" could not be opened");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display);
        return fail("the X display \"" + options.display + "\" has no XTEST extension");
    }
    // The sink's own requests never wait for other clients' grabs.
    XTestGrabControl(display, True);
    auto clipboard = XClipboardOwner::open(options.display);
    std::unique_ptr<XClipboardOwner> owner = clipboard ? std::move(*clipboard) : nullptr;
    std::string name = options.display;
    return std::unique_ptr<InputSink>(new XTestSink(display, std::move(name), std::move(owner), std::move(options)));
}

}  // namespace korvex::posix
