/*
 * Reads and writes the gamepad mapping as a JSON file in the data directory. Parsing starts from
 * the named preset's full mapping and overlays the output mode, the recognised bindings and the
 * stick members, so any missing or invalid entry keeps the preset's value, and the sticks are
 * clamped last. Loading reads the file through read_data_file: with no file, an older one-word
 * output file can choose a preset; a damaged file is moved aside and the default mapping is used
 * with a notice. Encoding writes every slot and both sticks in a fixed order, and saving writes a
 * flushed temporary file before renaming it over the old one.
 */
#include "core/pad/mapping_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/state/data_files.h"
#include "core/base/json.h"
#include "core/input/vocabulary.h"
#include "core/ports/file_system.h"

namespace korvex {
namespace {

using Json = nlohmann::json;

// File values are clamped to these ranges; a non-finite deadzone or sensitivity is replaced by its
// fallback.
constexpr float kMinSpeed = 0.1f, kMaxSpeed = 5.0f;
constexpr double kMinAmount = 1.0, kMaxAmount = 10.0;
constexpr float kMaxDeadzone = 0.9f, kFallbackDeadzone = 0.2f;
constexpr float kMinSensitivity = 0.1f, kMaxSensitivity = 5.0f, kFallbackSensitivity = 1.0f;

// The pointer points into `object`, so it is only valid while that JSON value lives.
const Json* member(const Json& object, std::string_view name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, std::string_view name) {
    const Json* v = member(object, name);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> number_member(const Json& object, std::string_view name) {
    const Json* v = member(object, name);
    // is_number accepts both integers and floating values, so 3 and 3.0 both read as 3.0.
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

bool is_none(std::string_view text) { return normalize_key_name(text) == "none"; }

std::optional<std::uint8_t> key_usage(std::string_view text) {
    auto usage = parse_key_name(text);
    // A binding or stick key holds one byte, so any usage above 0xFF is rejected like an unknown
    // name.
    if (!usage || *usage > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(*usage);
}

MappingMods modifiers_of(const Json& object) {
    const Json* list = member(object, "mods");
    // "modifiers" is read only when "mods" is absent; a "mods" member that is not an array gives 0
    // without trying the other.
    if (list == nullptr) list = member(object, "modifiers");
    if (list == nullptr || !list->is_array()) return 0;
    MappingMods mods = 0;
    for (const Json& item : *list) {
        // Non-string items are skipped and unknown names add 0, so {"mods": ["ctrl", 5, "foo"]}
        // gives kMapCtrl.
        if (item.is_string()) mods |= parse_mapping_modifier(item.get<std::string>());
    }
    return mods;
}

std::optional<PadDirection> direction_of(const Json& object) {
    auto text = string_member(object, "direction");
    // A "direction" member that is not a string also falls through to "dir".
    if (!text) text = string_member(object, "dir");
    if (!text) return std::nullopt;
    return parse_direction(*text);
}

// A binding as the file gives it, or nothing when the slot keeps its value.
std::optional<Binding> parse_binding(const Json& value) {
    // The string form: "none" or text that normalises to empty clears the slot, and a key name
    // binds that key with no modifiers; anything else leaves the slot as it was.
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (is_none(text) || normalize_key_name(text).empty()) return Binding::nothing();
        if (auto usage = key_usage(text)) return Binding::key(*usage);
        return std::nullopt;
    }
    if (!value.is_object()) return std::nullopt;
    auto type_text = string_member(value, "type");
    if (!type_text) return std::nullopt;
    const std::string type = normalize_key_name(*type_text);
    if (type == "off" || type == "none" || type == "nothing") return Binding::nothing();
    if (type == "key") {
        auto key = string_member(value, "key");
        if (!key) return std::nullopt;
        auto usage = key_usage(*key);
        if (!usage) return std::nullopt;
        return Binding::key(*usage, modifiers_of(value));
    }
    if (type == "mouse" || type == "mousebutton") {
        auto text = string_member(value, "button");
        if (!text) return std::nullopt;
        auto button = parse_mouse_button(*text);
        if (!button) return std::nullopt;
        return Binding::mouse_button(*button);
    }
    if (type == "move" || type == "pointer" || type == "mousemove") {
        auto direction = direction_of(value);
        if (!direction) return std::nullopt;
        double speed = number_member(value, "speed").value_or(1.0);
        // Speed defaults to 1.0 when absent and is clamped to 0.1..5.0, so 8 becomes 5.0.
        if (std::isnan(speed)) speed = 1.0;
        return Binding::mouse_move(*direction, std::clamp(static_cast<float>(speed), kMinSpeed, kMaxSpeed));
    }
    if (type == "wheel" || type == "scroll") {
        auto direction = direction_of(value);
        if (!direction) return std::nullopt;
        double amount = number_member(value, "amount").value_or(1.0);
        if (std::isnan(amount)) amount = 1.0;
        // Clamping comes before rounding, so the result is always a whole number from 1 to 10: 2.6
        // becomes 3, 0 becomes 1, 15 becomes 10.
        amount = std::round(std::clamp(amount, kMinAmount, kMaxAmount));
        return Binding::scroll(*direction, static_cast<std::uint8_t>(amount));
    }
    // An unknown type leaves the slot unchanged.
    return std::nullopt;
}

// Each member is applied only when present with the right type and a value that parses; anything
// else leaves that setting as the preset set it. Deadzone and sensitivity are not range-checked
// here; the caller clamps them afterwards.
void apply_stick(const Json& value, StickSettings& stick) {
    if (auto text = string_member(value, "mode")) {
        if (auto mode = parse_stick_mode(*text)) stick.mode = *mode;
    }
    static constexpr std::string_view kDirectionMembers[4] = {"up", "down", "left", "right"};
    for (std::size_t i = 0; i < 4; ++i) {
        auto text = string_member(value, kDirectionMembers[i]);
        if (!text) continue;
        // "none" clears the key to 0, while an unknown key name leaves the current key in place.
        if (is_none(*text)) {
            stick.keys[i] = 0;
        } else if (auto usage = key_usage(*text)) {
            stick.keys[i] = *usage;
        }
    }
    if (auto n = number_member(value, "deadzone")) stick.deadzone = static_cast<float>(*n);
    if (auto n = number_member(value, "sensitivity")) stick.sensitivity = static_cast<float>(*n);
    if (const Json* v = member(value, "invertY"); v != nullptr && v->is_boolean()) stick.invert_y = v->get<bool>();
}

std::string key_name(std::uint8_t usage) {
    // Usage 0 and any usage missing from the key vocabulary are both written as "none".
    if (usage == 0) return "none";
    const KeyVocabularyRow* row = find_key_row(usage);
    return row != nullptr ? std::string(row->name) : std::string("none");
}

// The shortest decimal that reads back as the same f32, as a double, so that
// 0.1f is written as 0.1.
double shortest(float value) {
    // std::to_chars without a precision writes the shortest text that reads back as the same
    // float; reading that text as a double gives 0.1 rather than 0.100000001490116. If either
    // conversion fails, the float is simply widened.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    double out = value;
    if (ec == std::errc()) (void)std::from_chars(buf, end, out);
    return out;
}

// For example, 0.12345f gives 123.45, rounds to 123, and is written as 0.123.
double three_decimals(float value) { return shortest(static_cast<float>(std::round(double{value} * 1000.0) / 1000.0)); }

nlohmann::ordered_json binding_json(const Binding& b) {
    nlohmann::ordered_json j;
    switch (b.kind) {
        case BindingKind::Key: {
            j["type"] = "key";
            j["key"] = key_name(b.usage());
            auto mods = nlohmann::ordered_json::array();
            // The modifiers are always written in ctrl, shift, alt, win order, and an empty array
            // is still written, so equal bindings encode to the same text.
            if (b.mods() & kMapCtrl) mods.push_back("ctrl");
            if (b.mods() & kMapShift) mods.push_back("shift");
            if (b.mods() & kMapAlt) mods.push_back("alt");
            if (b.mods() & kMapWin) mods.push_back("win");
            j["mods"] = std::move(mods);
            break;
        }
        case BindingKind::MouseButton:
            j["type"] = "mouse";
            // A button outside 1..3 is written as "left" so the file always holds a name
            // parse_mouse_button accepts.
            j["button"] = b.button() >= 1 && b.button() <= 3 ? mouse_button_name(b.button()) : "left";
            break;
        case BindingKind::MouseMove:
            j["type"] = "mouseMove";
            j["direction"] = direction_name(b.direction());
            j["speed"] = shortest(b.speed);
            break;
        case BindingKind::Scroll:
            j["type"] = "scroll";
            j["direction"] = direction_name(b.direction());
            // The amount is written as an integer.
            j["amount"] = b.amount();
            break;
        case BindingKind::Nothing:
        default: j["type"] = "none"; break;
    }
    return j;
}

nlohmann::ordered_json stick_json(const StickSettings& s) {
    nlohmann::ordered_json j;
    j["mode"] = stick_mode_name(s.mode);
    j["up"] = key_name(s.keys[0]);
    j["down"] = key_name(s.keys[1]);
    j["left"] = key_name(s.keys[2]);
    j["right"] = key_name(s.keys[3]);
    j["deadzone"] = three_decimals(s.deadzone);
    j["sensitivity"] = three_decimals(s.sensitivity);
    j["invertY"] = s.invert_y;
    return j;
}

}  // namespace

// Non-finite values take the fallbacks; others are clamped, so a deadzone of 1.5 becomes 0.9 and
// -0.1 becomes 0.
StickSettings clamp_stick_settings(StickSettings stick) {
    stick.deadzone = std::isfinite(stick.deadzone) ? std::clamp(stick.deadzone, 0.0f, kMaxDeadzone) : kFallbackDeadzone;
    stick.sensitivity = std::isfinite(stick.sensitivity)
                            ? std::clamp(stick.sensitivity, kMinSensitivity, kMaxSensitivity)
                            : kFallbackSensitivity;
    return stick;
}

namespace {

// The mapping of a file's text, or nothing when the text is not a JSON object.
std::optional<GamepadMapping> parse_mapping_object(std::string_view text) {
    auto doc = parse_json_document(text);
    if (!doc || !(*doc)->is_object()) return std::nullopt;
    const Json& root = **doc;

    std::optional<Preset> preset;
    if (auto name = string_member(root, "preset")) preset = parse_preset_name(*name);
    // An absent or unknown preset name starts from shooter's values.
    GamepadMapping m = preset_mapping(preset.value_or(Preset::Shooter));

    if (auto mode = string_member(root, "mode")) {
        if (auto output = parse_pad_output(*mode)) m.pad_output = *output;
    }

    // Entries with unknown slot names or unreadable bindings are skipped. When two names reach the
    // same slot, such as "back" and "select", the one iterated later wins, in the order
    // nlohmann::json keeps the object's keys.
    if (const Json* bindings = member(root, "bindings"); bindings != nullptr && bindings->is_object()) {
        for (const auto& [name, value] : bindings->items()) {
            auto slot = parse_slot_name(name);
            if (!slot) continue;
            if (auto binding = parse_binding(value)) m.binding(*slot) = *binding;
        }
    }

    if (const Json* v = member(root, "leftStick"); v != nullptr && v->is_object()) apply_stick(*v, m.left_stick);
    if (const Json* v = member(root, "rightStick"); v != nullptr && v->is_object()) apply_stick(*v, m.right_stick);
    // Clamped after both sticks are applied, so preset values and file values pass through the
    // same ranges.
    m.left_stick = clamp_stick_settings(m.left_stick);
    m.right_stick = clamp_stick_settings(m.right_stick);

    // Without a known preset name the values start from shooter's; they are
    // called shooter only while they still are shooter's.
    if (!preset) {
        // Built with the file's pad output so that the output mode alone does not turn the mapping
        // into Custom. A named preset keeps its name even when its bindings were changed.
        GamepadMapping shooter = preset_mapping(Preset::Shooter, m.pad_output);
        m.preset = m == shooter ? Preset::Shooter : Preset::Custom;
    }
    return m;
}

}  // namespace

// Text that is not a JSON object gives the default mapping.
GamepadMapping parse_mapping(std::string_view text) { return parse_mapping_object(text).value_or(default_mapping()); }

std::optional<GamepadMapping> parse_legacy_pad_output(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    std::size_t begin = text.find_first_not_of(kSpace);
    if (begin == std::string_view::npos) return std::nullopt;
    // find_last_not_of must succeed here because `begin` found a non-space character; matching is
    // exact and case-sensitive after trimming, so " arrows\n" gives the arrows preset but "Arrows"
    // gives nothing.
    std::string_view trimmed = text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
    if (trimmed == "wasdMouse") return preset_mapping(Preset::Shooter);
    if (trimmed == "arrows") return preset_mapping(Preset::Arrows);
    if (trimmed == "dualKeys") return preset_mapping(Preset::TwinStick);
    return std::nullopt;
}

namespace {

// The legacy file's choice, else the default mapping; it is only a hint, so
// a legacy file that cannot be read counts as none.
GamepadMapping legacy_or_default(FileSystem& fs, std::string_view data_dir) {
    FileRead legacy = fs.read_regular_file(join_path(data_dir, kLegacyPadOutputFileName, fs.separator()),
                                           kMaxLegacyPadOutputBytes);
    // Any read status other than Read, or content not recognised, gives the default mapping.
    if (legacy.status == FileReadStatus::Read) {
        if (auto m = parse_legacy_pad_output(as_text(legacy.data))) return *m;
    }
    return default_mapping();
}

}  // namespace

Result<Loaded<GamepadMapping>> load_mapping_noted(FileSystem& fs, std::string_view data_dir) {
    constexpr std::string_view kWhat = "gamepad mapping file";
    const std::string path = join_path(data_dir, kMappingFileName, fs.separator());
    KORVEX_TRY(DataFileRead file, read_data_file(fs, path, kMaxMappingFileBytes, kWhat));
    // With no data and no damage there is no mapping file, so the legacy file may choose the
    // preset, and no notice is given.
    if (!file.data && !file.damage) return Loaded<GamepadMapping>{legacy_or_default(fs, data_dir), std::nullopt};
    std::string damage = file.damage.value_or("");
    if (file.data) {
        // Only a parsed JSON object counts as readable; any other text is treated as damage with
        // its own message.
        if (auto m = parse_mapping_object(as_text(*file.data))) return Loaded<GamepadMapping>{*m, std::nullopt};
        damage = "not a JSON object";
    }
    // Kept aside rather than replaced by the next save: it may hold a
    // user's own bindings.
    auto moved = move_aside(fs, path);
    // If the damaged file cannot be moved, loading fails with both reasons and the OS code instead
    // of using the default, so the file is not overwritten by a later save.
    if (!moved) {
        return fail("The gamepad mapping file " + path + " is damaged (" + damage +
                        ") and cannot be moved aside: " + moved.error().text,
                    moved.error().os_code);
    }
    return Loaded<GamepadMapping>{default_mapping(),
                                  damaged_file_notice(kWhat, path, damage, *moved, "the default mapping is used")};
}

GamepadMapping load_mapping(FileSystem& fs, std::string_view data_dir) {
    // On any error the mapping still comes from the legacy file or the default, and the error is
    // not reported.
    if (auto loaded = load_mapping_noted(fs, data_dir)) return std::move(loaded->value);
    return legacy_or_default(fs, data_dir);
}

std::string encode_mapping(const GamepadMapping& m) {
    // ordered_json keeps insertion order, so the file always lists version, mode, preset, bindings
    // in slot order, then the sticks. "version" is written but not read back by
    // parse_mapping_object.
    nlohmann::ordered_json root;
    root["version"] = 1;
    root["mode"] = pad_output_name(m.pad_output);
    root["preset"] = preset_name(m.preset);
    nlohmann::ordered_json bindings = nlohmann::ordered_json::object();
    // Every slot is written, including empty ones as "none", so reading the file back sets all 16
    // slots explicitly.
    for (std::size_t i = 0; i < kPadSlotCount; ++i) {
        bindings[std::string(slot_name(static_cast<PadSlot>(i)))] = binding_json(m.bindings[i]);
    }
    root["bindings"] = std::move(bindings);
    root["leftStick"] = stick_json(m.left_stick);
    root["rightStick"] = stick_json(m.right_stick);
    // Two-space indentation, "name": value, as JsonWriter's pretty style.
    return root.dump(2);
}

Status save_mapping(FileSystem& fs, std::string_view data_dir, const GamepadMapping& mapping) {
    if (auto made = fs.create_directories(std::string(data_dir)); !made) return made;
    const std::string path = join_path(data_dir, kMappingFileName, fs.separator());
    const std::string tmp = path + ".tmp";
    const std::string text = encode_mapping(mapping);
    // The new text is flushed to the temporary file before the rename, so a failed write leaves
    // the existing mapping file as it was.
    if (auto written = fs.write_file_flushed(tmp, as_bytes(text)); !written) return written;
    return fs.rename_replace(tmp, path);
}

}  // namespace korvex
