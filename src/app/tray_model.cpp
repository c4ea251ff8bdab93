/*
 * Builds the tray icon's menu as plain data from the host status and the start-up state, and turns
 * a chosen command id back into a TrayCommand using that same menu. While building, each paired
 * device's client id is recorded in device_ids in menu order, and a remove id is an index into
 * that list. So decode_command must be given the menu the id came from. The run-entry and
 * logon-task flags stored in the menu likewise decide what the start-on-login and admin ids mean.
 * Also holds the tray's text helpers: menu escaping, the notify code for each host event and the
 * UTF-16 tooltip.
 */
#include "app/tray_model.h"

#include <array>

#include "core/base/utf8.h"

namespace korvex::app {

namespace {

// Fields in order: kind, text, command id, checked, disabled, children. label makes a disabled
// item with id 0.
MenuItem item(std::string text, int id, bool checked = false, bool disabled = false) {
    return MenuItem{MenuItem::Kind::Item, std::move(text), id, checked, disabled, {}};
}
MenuItem label(std::string text) { return item(std::move(text), 0, false, true); }
MenuItem separator() { return MenuItem{MenuItem::Kind::Separator, {}, 0, false, false, {}}; }
MenuItem submenu(std::string text, std::vector<MenuItem> children) {
    return MenuItem{MenuItem::Kind::Submenu, std::move(text), 0, false, false, std::move(children)};
}

struct PresetEntry {
    Preset preset;
    const char* text;
};
// The array order is the command order: entry i gets kCommandPresetBase + i, and decode_command
// indexes this same array, so reordering changes which id picks which preset.
constexpr std::array<PresetEntry, 4> kPresets{{
    {Preset::Shooter, "Shooter (WASD + mouse look)"},
    {Preset::Arrows, "Arrow keys / emulator"},
    {Preset::MouseOnly, "Mouse only (desktop)"},
    {Preset::TwinStick, "Twin stick (WASD + arrow keys)"},
}};

}  // namespace

std::string menu_text(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    // Drops control bytes (below 0x20, and DEL) and doubles '&', which a Win32 menu would
    // otherwise take as an accelerator prefix. For example, "Tom & Jerry\n" becomes "Tom &&
    // Jerry". Bytes 0x80 and above pass unchanged, so UTF-8 names survive.
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) continue;
        if (c == '&') out.push_back('&');
        out.push_back(c);
    }
    return out;
}

// The remaining StartupState fields keep their default member values.
TrayMenu build_tray_menu(const host::HostStatus& status, bool run_entry_present, bool logon_task_present) {
    return build_tray_menu(status, StartupState{run_entry_present, logon_task_present});
}

TrayMenu build_tray_menu(const host::HostStatus& status, const StartupState& startup) {
    TrayMenu menu;
    menu.run_entry_present = startup.run_entry_present;
    menu.logon_task_present = startup.logon_task_present;
    auto& items = menu.items;
    // Host and controller names go through menu_text; the LAN and Tailscale texts are used as
    // given.
    items.push_back(label("Korvex \u2014 " + menu_text(status.host_name)));
    items.push_back(label("LAN: " + status.lan_text + " \u00b7 Tailscale: " + status.tailscale_text));
    items.push_back(label(status.controller ? "Status: Controlled by " + menu_text(*status.controller) : "Status: Ready"));
    items.push_back(separator());
    items.push_back(item("Pair New Device\u2026", kCommandPair));

    std::vector<MenuItem> devices;
    if (status.devices.empty()) devices.push_back(label("No Paired Devices"));
    // Device i's Remove item gets kCommandRemoveDeviceBase + i, and its client id goes to
    // device_ids[i], keeping the two in step.
    for (std::size_t i = 0; i < status.devices.size(); ++i) {
        const auto& device = status.devices[i];
        devices.push_back(submenu(menu_text(device.name) + " (" + (device.online ? "Online" : "Offline") + ")",
                                  {item("Remove Device", kCommandRemoveDeviceBase + static_cast<int>(i))}));
        menu.device_ids.push_back(device.client_id);
    }
    items.push_back(submenu("Paired Devices", std::move(devices)));
    items.push_back(separator());

    std::vector<MenuItem> pad;
    // Without a plugged virtual pad only the mapping output is offered. It is shown checked
    // whatever status.pad.output says, and the label gives the probe's reason.
    if (!status.pad.virtual_pad_plugged) {
        pad.push_back(label("Virtual controller (" + std::string(pad_absence_reason(status.pad.probe, kWindowsTerms)) + ")"));
        pad.push_back(item("Keyboard / mouse mapping", kCommandMappingOutput, true));
    } else {
        pad.push_back(item("Virtual controller (ViGEmBus)", kCommandVirtualPad,
                           status.pad.output == PadOutputMode::VirtualController));
        pad.push_back(item("Keyboard / mouse mapping", kCommandMappingOutput,
                           status.pad.output == PadOutputMode::KeyboardMouse));
    }
    pad.push_back(separator());
    for (std::size_t i = 0; i < kPresets.size(); ++i)
        pad.push_back(item(kPresets[i].text, kCommandPresetBase + static_cast<int>(i),
                           status.pad.preset == kPresets[i].preset));
    // Custom is not in kPresets and cannot be chosen here; it appears only as a checked, disabled
    // marker.
    if (status.pad.preset == Preset::Custom) pad.push_back(item("Custom", 0, true, true));
    items.push_back(submenu("Gamepad output", std::move(pad)));
    items.push_back(item("Gamepad Mapping\u2026", kCommandMappingWindow));
    items.push_back(separator());
    // Checked when either the Run value or the logon task exists, and disabled while the task
    // exists; decode_command also ignores this id then.
    items.push_back(item("Start on Windows Login", kCommandStartOnLogin,
                         startup.run_entry_present || startup.logon_task_present, startup.logon_task_present));
    if (startup.admin == AdminAvailability::StandardAccount)
        items.push_back(item("Run with Administrator Access (needs an administrator account)", 0, false, true));
    else
        items.push_back(item("Run with Administrator Access (Control Admin Windows)", kCommandAdminTask,
                             startup.logon_task_present, startup.admin_step_running));
    items.push_back(separator());
    items.push_back(item("Exit Korvex", kCommandExit));
    return menu;
}

TrayCommand decode_command(int id, const TrayMenu& menu) {
    TrayCommand command;
    using K = TrayCommand::Kind;
    if (id == kCommandPair) {
        command.kind = K::Pair;
    } else if (id == kCommandStartOnLogin && !menu.logon_task_present) {
        command.kind = K::SetRunEntry;
        command.enable = !menu.run_entry_present;
    } else if (id == kCommandAdminTask) {
        command.kind = K::ToggleLogonTask;
        command.task_present = menu.logon_task_present;
    } else if (id == kCommandExit) {
        command.kind = K::Exit;
    } else if (id >= kCommandRemoveDeviceBase && id < kCommandPresetBase) {
        auto index = static_cast<std::size_t>(id - kCommandRemoveDeviceBase);
        // An index past device_ids leaves the command default-constructed.
        if (index < menu.device_ids.size()) {
            command.kind = K::RemoveDevice;
            command.client_id = menu.device_ids[index];
        }
    } else if (id >= kCommandPresetBase && id < kCommandPresetBase + static_cast<int>(kPresets.size())) {
        command.kind = K::ChoosePreset;
        command.preset = kPresets[static_cast<std::size_t>(id - kCommandPresetBase)].preset;
    } else if (id == kCommandVirtualPad || id == kCommandMappingOutput) {
        command.kind = K::ChoosePadOutput;
        command.output = id == kCommandVirtualPad ? PadOutputMode::VirtualController : PadOutputMode::KeyboardMouse;
    } else if (id == kCommandMappingWindow) {
        command.kind = K::MappingWindow;
    }
    return command;
}

// Any event kind without its own code maps to a refresh.
unsigned host_notify_code(HostEvent::Kind kind) {
    switch (kind) {
        case HostEvent::Kind::DevicePaired:
            return kNotifyPairingFinished;
        case HostEvent::Kind::PairingCodeRetired:
            return kNotifyPairingWithdrawn;
        case HostEvent::Kind::PairingNotSaved:
            return kNotifyPairingNotSaved;
        case HostEvent::Kind::Notice:
            return kNotifyNotice;
        default:
            return kNotifyRefresh;
    }
}

std::string startup_failure_text(std::string_view error_text) {
    return "Korvex could not start: " + std::string(error_text);
}

std::u16string utf16_prefix(std::string_view utf8, std::size_t max_units) {
    return utf8_to_utf16(utf8, max_units);
}

// Unlike in the menu, the controller name is not passed through menu_text; the whole text is
// capped at kTooltipUnits UTF-16 units.
std::u16string tooltip_text(const host::HostStatus& status) {
    return utf16_prefix(status.controller ? "Korvex - Controlled by " + *status.controller : "Korvex - Ready",
                        kTooltipUnits);
}

}  // namespace korvex::app
