#pragma once
// The gamepad mapping file, "gamepad_mapping.json" in the data folder:
// pretty-printed JSON with two-space indentation. Reading never
// fails: whatever is missing or invalid falls back, member by member, to the
// preset's or the default values.
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/pad/mapping.h"
#include "core/state/data_files.h"

namespace korvex {

class FileSystem;

// The older file that only chose a preset ("wasdMouse", "arrows", "dualKeys").
// It is only read, never written or removed.
inline constexpr std::string_view kLegacyPadOutputFileName = "pad_output";

// Dead zone clamped to [0, 0.9] (0.2 when not finite), sensitivity to
// [0.1, 5.0] (1.0 when not finite). JSON text cannot carry a non-finite
// number (1e999 makes the whole file invalid), but a stick may come from
// elsewhere.
StickSettings clamp_stick_settings(StickSettings stick);

// The mapping a file's text describes; the default mapping when the text is
// not JSON (trailing white space is allowed) or not an object.
GamepadMapping parse_mapping(std::string_view text);

// The mapping the legacy file's text chooses, or nothing.
std::optional<GamepadMapping> parse_legacy_pad_output(std::string_view text);

// A written mapping takes about 4 KB; a hand-edited one may be roomier, but
// nothing past this is a mapping, and it is refused before it is read.
inline constexpr std::uint64_t kMaxMappingFileBytes = 1u << 20;
inline constexpr std::uint64_t kMaxLegacyPadOutputBytes = 4096;

// Reads the mapping file of the data folder; when there is none, the legacy
// file; else the default mapping. A mapping file that is there but cannot be
// read (a folder, a FIFO, no permission) fails, naming it, and is left as it
// is. A damaged one (too large, not a JSON object) is moved aside to
// "gamepad_mapping.json.rejected", or the next free ".rejected.N", and gives
// the default mapping with a notice saying so.
Result<Loaded<GamepadMapping>> load_mapping_noted(FileSystem& fs, std::string_view data_dir);

// load_mapping_noted without the notice, for callers that must have a
// mapping: when the file cannot be read, the legacy file; else the default.
GamepadMapping load_mapping(FileSystem& fs, std::string_view data_dir);

// The file's text: version, mode, preset, the 16 bindings, both sticks.
std::string encode_mapping(const GamepadMapping& mapping);

// Creates the data folder, writes "gamepad_mapping.json.tmp" (flushed) and
// renames it over "gamepad_mapping.json". A failed rename leaves the
// temporary file behind.
Status save_mapping(FileSystem& fs, std::string_view data_dir, const GamepadMapping& mapping);

}  // namespace korvex
