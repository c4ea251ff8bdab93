#pragma once
// Linux input event codes of the keys this host injects, for injectors that
// take a physical key rather than a keysym (the desktop portal on Wayland).
// Plain numbers, so the table stays portable: the vocabulary's set-1 scan
// codes are evdev codes for the main block, and the extended ones (E0 xx)
// and the media keys are mapped here.
#include <cstdint>
#include <optional>

#include "core/input/vocabulary.h"

namespace korvex {

// The evdev code of a KeyCode the dispatcher injects: by its scan code, else
// (media keys, which carry none) by its virtual key; nothing for keys
// outside both.
std::optional<std::uint32_t> key_code_to_evdev(KeyCode code);

}  // namespace korvex
