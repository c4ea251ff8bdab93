/*
 * Turns a preset or pad-output choice into a new GamepadMapping and installs it through the
 * engine; the choose_ functions expect the caller to hold the core lock. Also parses the console
 * arguments for both commands, and renders the gamepad status line and the list of presets the
 * parser accepts.
 */
#include "core/pad/commands.h"

#include "core/input/controller.h"
#include "core/input/vocabulary.h"

namespace korvex {

// Only pad_output survives from current; every binding and stick setting comes from the preset, so
// a custom mapping is replaced.
GamepadMapping with_preset(const GamepadMapping& current, Preset preset) {
    return preset_mapping(preset, current.pad_output);
}

GamepadMapping with_pad_output(const GamepadMapping& current, PadOutputMode output) {
    GamepadMapping m = current;
    m.pad_output = output;
    return m;
}

// Starts from the engine's active mapping, so the pad output chosen earlier is kept.
GamepadMapping choose_preset(InputController& input, GamepadEngine& engine, Preset preset) {
    GamepadMapping m = with_preset(engine.mapping(), preset);
    install_mapping(input, engine, m);
    return m;
}

GamepadMapping choose_pad_output(InputController& input, GamepadEngine& engine, PadOutputMode output) {
    GamepadMapping m = with_pad_output(engine.mapping(), output);
    install_mapping(input, engine, m);
    return m;
}

// Tries a digit first, then the preset names, then the labels. A name that resolves to Custom is
// rejected at once rather than searched further. Labels are compared after the same normalisation,
// whole or cut before " (". If a label has no " (", find returns npos and substr yields the whole
// label.
std::optional<Preset> parse_preset_argument(std::string_view text) {
    const std::string n = normalize_key_name(text);
    // The digit is cast straight to Preset, so "2" gives the enumerator whose value is 2.
    if (n.size() == 1 && n[0] >= '0' && n[0] <= '3') return static_cast<Preset>(n[0] - '0');
    auto preset = parse_preset_name(n);
    if (preset) return *preset == Preset::Custom ? std::nullopt : preset;
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        const auto p = static_cast<Preset>(i);
        if (p == Preset::Custom) continue;
        const std::string_view label = preset_label(p);
        if (n == normalize_key_name(label) || n == normalize_key_name(label.substr(0, label.find(" ("))))
            return p;
    }
    return std::nullopt;
}

// Each entry is numbered with its enum index i, the value parse_preset_argument accepts as a
// digit. Custom is skipped without renumbering the rest.
std::string preset_choices_text() {
    std::string text;
    for (std::size_t i = 0; i < kPresetCount; ++i) {
        if (static_cast<Preset>(i) == Preset::Custom) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(i) + " " + std::string(preset_label(static_cast<Preset>(i)));
    }
    return text;
}

std::optional<PadOutputMode> parse_pad_output_argument(std::string_view text) { return parse_pad_output(text); }

// A reason is added only under the mapping output. NoBus uses the platform's own wording, any
// other probe result except Ready goes through pad_absence_reason, and Ready adds nothing.
std::string gamepad_status_line(PadOutputMode output, PadProbeResult probe, Preset preset, const OsTerms& terms) {
    std::string line = "Gamepad: ";
    if (output == PadOutputMode::VirtualController) {
        line += "virtual controller (" + std::string(terms.virtual_pad) + ")";
    } else {
        line += "keyboard / mouse mapping";
        if (probe == PadProbeResult::NoBus)
            line += " (" + std::string(terms.no_virtual_pad) + ")";
        else if (probe != PadProbeResult::Ready)
            line += " (virtual controller " + std::string(pad_absence_reason(probe, terms)) + ")";
    }
    line += ", preset ";
    line += preset_label(preset);
    return line;
}

}  // namespace korvex
