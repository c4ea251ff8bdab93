/*
 * Window in which the user edits the gamepad mapping. show creates it on the monitor under the
 * cursor, picks a layout DPI that fits that work area, builds the controls from the shared layout
 * table and only then the edit state from the host's mapping. Each control notification goes
 * through on_command or on_trackbar into edit_ and ends with refresh, which copies the edit's
 * whole view back into the controls. Key capture installs a low-level keyboard hook whose results
 * come back as posted WM_CAPTURE_RESULT messages; removing the hook notifies the tray. save
 * installs the mapping in the host, close asks about unsaved changes, and WM_NCDESTROY clears the
 * state so show can create the window afresh.
 */
#include "app/win32/pad_mapping_window.h"

#include <commctrl.h>

#include <algorithm>
#include <span>
#include <string>

#include "app/flyout_layout.h"
#include "app/tray_model.h"
#include "app/win32/resources/resource_ids.h"
#include "app/win32/tray.h"
#include "host/host.h"
#include "platform/win32/win32_support.h"

namespace korvex::app::win32 {

namespace {

using korvex::win32::wide;

constexpr wchar_t kMappingClass[] = L"KorvexPadMapping";
// No sizing border and no maximize box: the window's size comes only from the layout DPI.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
// Lets dialog keyboard navigation, such as Tab, step into the child controls.
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;

// A low-level hook procedure gets no context of its own: this names the
// window whose capture runs. The hook is called on this same thread, between
// its messages, so it needs no lock; it touches only the key capture and
// never blocks.
thread_local MappingWindow* t_capturing = nullptr;

// The current text is read first (a buffer of length + 1 for the terminator, with a negative
// length treated as 0) so that an unchanged text is not set again.
void set_text(HWND control, const std::string& text) {
    std::wstring w = wide(text);
    int length = GetWindowTextLengthW(control);
    std::wstring old(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    GetWindowTextW(control, old.data(), length + 1);
    old.resize(static_cast<std::size_t>(std::max(length, 0)));
    if (old != w) SetWindowTextW(control, w.c_str());  // unchanged texts do not flicker
}

void enable(HWND control, bool on) { EnableWindow(control, on ? TRUE : FALSE); }

// CB_GETCURSEL gives CB_ERR, which is -1, when nothing is selected; every caller rejects negative
// indexes.
int combo_selection(LPARAM control) {
    return static_cast<int>(SendMessageW(reinterpret_cast<HWND>(control), CB_GETCURSEL, 0, 0));
}

// GetDpiForWindow is looked up at run time; without it or on a 0 result, the screen DC's
// LOGPIXELSY is used, and the result never drops below 96, so 0 from both sources gives 96.
unsigned window_dpi(HWND window) {
    using GetDpi = UINT(WINAPI*)(HWND);
    unsigned dpi = 0;
    if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
        if (auto get = reinterpret_cast<GetDpi>(reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow"))))
            dpi = get(window);
    }
    if (dpi == 0) {
        HDC dc = GetDC(window);
        dpi = dc ? static_cast<unsigned>(std::max(GetDeviceCaps(dc, LOGPIXELSY), 0)) : 96u;
        if (dc) ReleaseDC(window, dc);
    }
    return std::max(dpi, 96u);
}

// The caption and borders the window has now, at its present DPI.
Size frame_size(HWND window) {
    RECT outer{}, client{};
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    return {(outer.right - outer.left) - client.right, (outer.bottom - outer.top) - client.bottom};
}

Rect work_area_of(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    // With no monitor or no monitor info, the system's work area for the primary monitor stands
    // in.
    if (!monitor || !GetMonitorInfoW(monitor, &info)) {
        RECT r{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
        return {r.left, r.top, r.right, r.bottom};
    }
    return {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
}

HFONT make_font(unsigned layout_dpi) {
    return CreateFontW(mapping_font_height(layout_dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

// The window's rectangle for the layout at `layout_dpi` with `frame` around it, its top-left at `at`.
Rect window_rect(POINT at, unsigned layout_dpi, Size frame) {
    const Size client = mapping_client_size(layout_dpi);
    return {at.x, at.y, at.x + client.width + frame.width, at.y + client.height + frame.height};
}

void move_window(HWND window, const Rect& r) {
    SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Items are added in table order, so an item's index is the enum value that refresh selects with
// CB_SETCURSEL.
void fill_combo(HWND combo, std::span<const std::string_view> texts) {
    for (auto text : texts) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(text).c_str()));
}

}  // namespace

MappingWindow::~MappingWindow() { destroy(); }

// Runs for every key in the system while installed. It only classifies the key and posts any
// result, so the hook returns quickly; a swallowed key returns 1 and reaches no other window,
// every other key goes on down the chain.
LRESULT CALLBACK MappingWindow::capture_hook(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HC_ACTION && t_capturing) {
        const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
        KeyMessage message = KeyMessage::Other;
        if (wparam == WM_KEYDOWN || wparam == WM_SYSKEYDOWN) message = KeyMessage::Down;
        if (wparam == WM_KEYUP || wparam == WM_SYSKEYUP) message = KeyMessage::Up;
        HookDecision d = t_capturing->key_capture_.on_key(static_cast<std::uint16_t>(info->vkCode), message,
                                                          (info->flags & LLKHF_INJECTED) != 0);
        if (d.result) PostMessageW(t_capturing->window_, WM_CAPTURE_RESULT, d.result->usage, d.result->mods);
        if (d.swallow) return 1;
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Removes the hook; the tray hears that it may take the host's lock again.
void MappingWindow::unhook() {
    // Cleared even when no hook was installed, so a failed start leaves no capturing window named.
    if (t_capturing == this) t_capturing = nullptr;
    if (!hook_) return;
    UnhookWindowsHookEx(hook_);
    hook_ = nullptr;
    // The tray hears only when a hook was actually removed.
    if (tray_) PostMessageW(tray_, WM_HOST_NOTIFY, kNotifyRefresh, 0);
}

// Every control is reset from a fresh view, so any change in the edit shows wherever it matters;
// set_text skips unchanged texts.
void MappingWindow::refresh() {
    const MappingView v = edit_->view();
    for (std::size_t i = 0; i < kPadSlotCount; ++i) {
        set_text(item(slot_control_id(kIdSlotBinding, i)), v.slots[i].binding);
        set_text(item(slot_control_id(kIdSlotChange, i)), v.slots[i].change);
        SendMessageW(item(slot_control_id(kIdSlotAction, i)), CB_SETCURSEL, static_cast<WPARAM>(v.slots[i].action), 0);
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const StickView& st = v.sticks[k];
        SendMessageW(item(stick_control_id(kIdStickMode, k)), CB_SETCURSEL, static_cast<WPARAM>(st.mode), 0);
        // The four direction buttons of a stick have consecutive ids starting at its up button.
        for (int d = 0; d < 4; ++d) {
            HWND button = item(stick_control_id(kIdStickUp, k) + d);
            set_text(button, st.directions[static_cast<std::size_t>(d)]);
            enable(button, st.directions_enabled);
        }
        HWND deadzone = item(stick_control_id(kIdStickDeadzone, k));
        SendMessageW(deadzone, TBM_SETPOS, TRUE, st.deadzone);
        enable(deadzone, st.deadzone_enabled);
        set_text(item(stick_control_id(kIdStickDeadzoneText, k)), st.deadzone_text);
        HWND sensitivity = item(stick_control_id(kIdStickSensitivity, k));
        SendMessageW(sensitivity, TBM_SETPOS, TRUE, st.sensitivity);
        enable(sensitivity, st.sensitivity_enabled);
        set_text(item(stick_control_id(kIdStickSensitivityText, k)), st.sensitivity_text);
        HWND invert = item(stick_control_id(kIdStickInvertY, k));
        SendMessageW(invert, BM_SETCHECK, st.invert_y ? BST_CHECKED : BST_UNCHECKED, 0);
        enable(invert, st.invert_enabled);
    }
    SendMessageW(item(kIdOutput), CB_SETCURSEL, static_cast<WPARAM>(v.output), 0);
    SendMessageW(item(kIdPreset), CB_SETCURSEL, static_cast<WPARAM>(v.preset), 0);
    set_text(item(kIdExplanation), v.explanation);
    enable(item(kIdSave), v.save_enabled);
}

// Ends the hook before the edit's capture, so no key arrives for a capture that has stopped.
void MappingWindow::end_capture() {
    unhook();
    edit_->stop_capture();
}

void MappingWindow::start_capture(CaptureTarget target) {
    // Only one capture runs at a time: any earlier hook is removed first.
    end_capture();
    key_capture_.reset();
    // Named before the hook exists, and cleared again if installing it fails.
    t_capturing = this;
    hook_ = SetWindowsHookExW(WH_KEYBOARD_LL, capture_hook, GetModuleHandleW(nullptr), 0);
    if (hook_)
        edit_->start_capture(target);
    else
        t_capturing = nullptr;  // no hook, no capture: the target keeps its text
    refresh();
}

// Install first, then write; the mapping is active even when writing fails.
void MappingWindow::save() {
    // A capture still running is ended first, so what is installed is the settled edit.
    end_capture();
    Status written = control_->install_mapping(edit_->edited());
    // Marked saved even when writing failed, since the host already runs this mapping.
    edit_->mark_saved();
    refresh();
    if (!written) MessageBoxW(window_, wide(kSaveFailedText).c_str(), L"Korvex", MB_OK | MB_ICONWARNING);
}

// The capture ends and the view refreshes before the question, so it is asked about the settled
// edit.
void MappingWindow::close() {
    end_capture();
    refresh();
    if (edit_->unsaved()) {
        int answer = MessageBoxW(window_, wide(kSaveQuestionText).c_str(), L"Korvex", MB_YESNOCANCEL | MB_ICONQUESTION);
        // Cancel, or a box that could not be shown (0), keeps the window open.
        if (answer == IDCANCEL || answer == 0) return;
        if (answer == IDYES) save();
    }
    // After Yes the window closes even when writing failed; save has already shown its warning.
    DestroyWindow(window_);
}

void MappingWindow::on_command(int id, int notification, LPARAM control) {
    using K = ControlRole::Kind;
    // Buttons and combo boxes both arrive as WM_COMMAND; only their own notification codes act, so
    // focus and other notifications change nothing.
    const bool clicked = notification == BN_CLICKED;
    const bool selected = notification == CBN_SELCHANGE;
    if (id == IDCANCEL) {  // Esc outside a capture
        if (clicked) close();
        return;
    }
    if (id == IDOK) {  // Enter where no default button was named
        if (clicked && edit_->unsaved()) save();
        return;
    }
    const ControlRole role = decode_control_id(id);
    switch (role.kind) {
        case K::SlotChange:
            if (clicked) start_capture(CaptureTarget::for_slot(role.index));
            return;
        case K::SlotAction: {
            if (!selected) return;
            int index = combo_selection(control);
            // The index is checked before the cast, so CB_ERR and out-of-range values are ignored.
            if (index < 0 || index >= static_cast<int>(kActionItemCount)) return;
            // A true result starts capture at once for that slot; otherwise the view shows what
            // the edit made of the choice.
            if (edit_->choose_action(role.index, static_cast<ActionItem>(index)))
                start_capture(CaptureTarget::for_slot(role.index));
            else
                refresh();
            return;
        }
        case K::StickMode:
            if (!selected) return;
            // Four stick modes; any other index leaves the mode unchanged and refresh restores the
            // shown selection.
            if (int index = combo_selection(control); index >= 0 && index < 4)
                edit_->set_stick_mode(role.index, static_cast<StickMode>(index));
            refresh();
            return;
        case K::StickDirection:
            if (clicked) start_capture(CaptureTarget::for_stick(role.index, role.direction));
            return;
        case K::StickInvertY:
            if (!clicked) return;
            edit_->set_invert_y(role.index,
                                SendMessageW(reinterpret_cast<HWND>(control), BM_GETCHECK, 0, 0) == BST_CHECKED);
            refresh();
            return;
        case K::Output:
            if (!selected) return;
            // Only indexes 0 and 1 are outputs; anything else is ignored.
            if (int index = combo_selection(control); index == 0 || index == 1)
                edit_->choose_output(static_cast<PadOutputMode>(index));
            refresh();
            return;
        case K::Preset:
            if (!selected) return;
            if (int index = combo_selection(control); index >= 0 && index < static_cast<int>(kPresetCount))
                edit_->choose_preset(static_cast<Preset>(index));
            refresh();
            return;
        case K::Reset:
            if (!clicked) return;
            edit_->reset_to_defaults();
            refresh();
            return;
        case K::Save:
            if (clicked && edit_->unsaved()) save();
            return;
        case K::Close:
            if (clicked) close();
            return;
        default:
            return;
    }
}

// WM_HSCROLL from either trackbar ends here; the control's id tells which setting and which stick
// it moves.
void MappingWindow::on_trackbar(HWND trackbar) {
    const ControlRole role = decode_control_id(GetDlgCtrlID(trackbar));
    const int position = static_cast<int>(SendMessageW(trackbar, TBM_GETPOS, 0, 0));
    if (role.kind == ControlRole::Kind::StickDeadzone) edit_->set_deadzone(role.index, position);
    if (role.kind == ControlRole::Kind::StickSensitivity) edit_->set_sensitivity(role.index, position);
    refresh();
}

LRESULT CALLBACK MappingWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Messages before WM_NCCREATE find no pointer and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MappingWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MappingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    // The last message of the window: everything tied to it is cleared, so the next show creates
    // it from scratch; the font is deleted only here, after the child controls are gone.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        self->edit_.reset();
        self->controls_.clear();
        self->moving_ = false;
        if (self->font_) DeleteObject(self->font_);
        self->font_ = nullptr;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

LRESULT MappingWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    // Until the controls exist (WM_NCCREATE .. the end of show) there is no
    // edit to act on.
    if (!edit_) return DefWindowProcW(window_, message, wparam, lparam);
    switch (message) {
        case WM_COMMAND:
            on_command(LOWORD(wparam), HIWORD(wparam), lparam);
            return 0;
        case WM_HSCROLL:
            if (lparam) on_trackbar(reinterpret_cast<HWND>(lparam));
            return 0;
        case WM_ACTIVATE:
            // Losing activation ends a capture, so keys typed in another window are neither
            // captured nor swallowed.
            if (LOWORD(wparam) == WA_INACTIVE && edit_->capture().active()) {
                end_capture();
                refresh();
            }
            break;
        case WM_CLOSE:
            close();
            return 0;
        case WM_DPICHANGED:
            // HIWORD of wParam is the new vertical DPI and lParam the rectangle Windows suggests.
            if (lparam) dpi_changed(HIWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
            return 0;
        case WM_ENTERSIZEMOVE:
            moving_ = true;
            break;
        case WM_EXITSIZEMOVE:
            moving_ = false;
            break;
        case DM_GETDEFID:
            // Enter outside a button saves, as in any dialog.
            return MAKELRESULT(kIdSave, DC_HASDEFID);
        case WM_CAPTURE_RESULT:
            // A result posted after the capture ended, for example by losing activation, is
            // ignored.
            if (edit_->capture().active()) {
                unhook();
                edit_->capture_result(static_cast<std::uint8_t>(wparam), static_cast<MappingMods>(lparam));
                refresh();
            }
            return 0;
        case WM_DESTROY:
            // The hook never outlives the window.
            unhook();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

// controls_ keeps one entry per entry of mapping_window_controls, in the same order; relayout
// pairs them by index.
void MappingWindow::create_controls(HINSTANCE instance) {
    using K = ControlRole::Kind;
    controls_.clear();
    for (const ControlSpec& c : mapping_window_controls()) {
        const wchar_t* cls = L"BUTTON";
        DWORD style = WS_CHILD | WS_VISIBLE;
        switch (c.kind) {
            case ControlClass::GroupBox: style |= BS_GROUPBOX; break;
            case ControlClass::Label: cls = L"STATIC"; style |= SS_LEFT | SS_NOPREFIX; break;
            case ControlClass::LabelEdged: cls = L"STATIC"; style |= SS_LEFT | SS_NOPREFIX; break;
            case ControlClass::Button: style |= WS_TABSTOP | BS_PUSHBUTTON; break;
            case ControlClass::DefaultButton: style |= WS_TABSTOP | BS_DEFPUSHBUTTON; break;
            case ControlClass::CheckBox: style |= WS_TABSTOP | BS_AUTOCHECKBOX; break;
            case ControlClass::ComboBox: cls = L"COMBOBOX"; style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST; break;
            case ControlClass::Trackbar: cls = TRACKBAR_CLASSW; style |= WS_TABSTOP | TBS_AUTOTICKS; break;
        }
        // One-line labels are centred vertically; the two-line explanation is not.
        if ((c.kind == ControlClass::Label || c.kind == ControlClass::LabelEdged) && c.height <= 23)
            style |= SS_CENTERIMAGE;
        DWORD ex = c.kind == ControlClass::LabelEdged ? WS_EX_STATICEDGE : 0;
        std::wstring text = wide(c.text);
        HWND control = CreateWindowExW(ex, cls, text.c_str(), style, scale_to_dpi(c.x, layout_dpi_),
                                       scale_to_dpi(c.y, layout_dpi_), scale_to_dpi(c.width, layout_dpi_),
                                       scale_to_dpi(c.height, layout_dpi_), window_,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), instance, nullptr);
        controls_.push_back(control);  // null too: the index is the layout's
        if (!control) continue;
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        const K role = decode_control_id(c.id).kind;
        // Combo boxes are filled by role; any combo that is not output, preset or stick mode gets
        // the action items.
        if (c.kind == ControlClass::ComboBox) {
            if (role == K::Output)
                fill_combo(control, output_item_texts());
            else if (role == K::Preset)
                fill_combo(control, preset_item_texts());
            else if (role == K::StickMode)
                fill_combo(control, stick_mode_item_texts());
            else
                fill_combo(control, action_item_texts());
        }
        if (c.kind == ControlClass::Trackbar) {
            const bool deadzone = role == K::StickDeadzone;
            // Deadzone trackbars run from 0 to kDeadzoneMax, the others from kSensitivityMin to
            // kSensitivityMax.
            SendMessageW(control, TBM_SETRANGE, FALSE,
                         deadzone ? MAKELPARAM(0, kDeadzoneMax) : MAKELPARAM(kSensitivityMin, kSensitivityMax));
            SendMessageW(control, TBM_SETTICFREQ, deadzone ? kDeadzoneTick : kSensitivityTick, 0);
        }
    }
}

void MappingWindow::show(host::HostControl& control, HWND tray) {
    // A second call only brings the open window forward, restored if it was minimised.
    if (window_) {
        if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
        SetForegroundWindow(window_);
        return;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // The trackbar class needs ICC_BAR_CLASSES.
    INITCOMMONCONTROLSEX common{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&common);
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_KORVEX_APP));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kMappingClass;
    RegisterClassW(&wc);  // already registered after the first window

    tray_ = tray;
    control_ = &control;
    // On the monitor of the tray icon just clicked, created there so that it
    // has that monitor's DPI from the start; centred in its work area.
    POINT cursor{};
    GetCursorPos(&cursor);
    const Rect work = work_area_of(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY));
    // Created at the work area's top-left with the 96-DPI size, then resized once its real DPI and
    // frame are known; window_ is set during WM_NCCREATE.
    if (!CreateWindowExW(kExStyle, kMappingClass, L"Korvex - Gamepad Mapping", kStyle, work.left, work.top,
                         kMappingClientWidth96, kMappingClientHeight96, nullptr, nullptr, instance, this))
        return;
    dpi_ = window_dpi(window_);
    const Size frame = frame_size(window_);
    // The layout DPI is chosen from the window's DPI, the work area and the frame, and may differ
    // from dpi_.
    layout_dpi_ = mapping_layout_dpi(dpi_, work, frame);
    font_ = make_font(layout_dpi_);
    // Placed at the origin only for its size; the next line centres it.
    const Rect placed = window_rect({0, 0}, layout_dpi_, frame);
    move_window(window_, centred_in_work_area({placed.right, placed.bottom}, work));
    create_controls(instance);
    // edit_ comes last: until then handle passes every message to DefWindowProcW, so notifications
    // sent while the controls are built are ignored.
    edit_.emplace(control.mapping(), control.status().pad.probe);
    refresh();
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    SetForegroundWindow(window_);
}

// Every control to its place and font at the layout DPI.
void MappingWindow::relayout() {
    HFONT font = make_font(layout_dpi_);
    // relayout creates the new font before changing anything.
    if (!font) return;  // the old one stays, with the old places
    const auto places = mapping_window_controls();
    for (std::size_t i = 0; i < places.size() && i < controls_.size(); ++i) {
        if (!controls_[i]) continue;
        const ControlSpec& c = places[i];
        SetWindowPos(controls_[i], nullptr, scale_to_dpi(c.x, layout_dpi_), scale_to_dpi(c.y, layout_dpi_),
                     scale_to_dpi(c.width, layout_dpi_), scale_to_dpi(c.height, layout_dpi_),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    }
    // The old font is deleted only after every control has been switched to the new one.
    if (font_) DeleteObject(font_);
    font_ = font;
    InvalidateRect(window_, nullptr, TRUE);
}

// Moved to a monitor of another scale, or the scale changed. Windows'
// rectangle comes first: it gives the window the new DPI's caption and
// borders. Then the window takes the layout's size at the DPI that fits the
// new monitor's work area, and stays within it, unless the user is dragging
// it (it then stays where Windows put it, under the pointer).
void MappingWindow::dpi_changed(unsigned dpi, const RECT& suggested) {
    // A DPI below 48 is raised to 48.
    dpi_ = std::max(dpi, 48u);
    SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    const Rect work = work_area_of(MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST));
    const Size frame = frame_size(window_);
    layout_dpi_ = mapping_layout_dpi(dpi_, work, frame);
    Rect placed = window_rect({suggested.left, suggested.top}, layout_dpi_, frame);
    // While the user drags, the window is not pushed back into the work area.
    if (!moving_) placed = fit_into_work_area(placed, work);
    move_window(window_, placed);
    relayout();
}

void MappingWindow::follow(host::HostControl& control) {
    // With no window open there is no edit to update.
    if (!edit_) return;
    edit_->external_change(control.mapping(), control.status().pad.probe);
    refresh();
}

void MappingWindow::destroy() {
    if (window_) DestroyWindow(window_);
}

void MappingWindow::stop_capture() {
    // Does nothing unless a hook is in place.
    if (!hook_) return;
    end_capture();
    refresh();
}

}  // namespace korvex::app::win32
