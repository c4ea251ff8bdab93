/*
 * Runs the gamepad mapping. apply either forwards the pad state to a virtual controller or,
 * through apply_mapping, works out which key or button each of 24 output positions should hold. It
 * diffs that against what is already held and presses or releases through reference counts, so
 * several holders of one key give one down and one up. Stick deflection and mouse-move bindings
 * become velocities, which motion_tick, called from outside with a timestamp, integrates into
 * whole pixels and wheel notches, keeping the fractions.
 */
#include "core/pad/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/input/controller.h"

namespace korvex {
namespace {

constexpr float kMoveSpeedPixels = 800.0f;    // per unit of a mouse-move binding's speed
constexpr float kStickMousePixels = 1400.0f;  // full deflection, sensitivity 1
constexpr float kStickScrollNotches = 12.0f;  // full deflection, sensitivity 1
constexpr float kStickFullScale = 32767.0f;
// Hysteresis: a direction turns on within 67.5 degrees of its axis and at the full dead zone. It
// stays on until it is 75 degrees off, or the magnitude falls below 80% of the dead zone, so
// jitter at a boundary does not toggle keys.
constexpr float kKeepCos = 0.258819f;   // cos 75 degrees: an active direction stays
constexpr float kPressCos = 0.382683f;  // cos 67.5 degrees: a direction becomes active
constexpr float kKeepMagnitude = 0.8f;  // of the dead zone, for an active direction
constexpr std::int32_t kWheelStep = 120;
constexpr std::uint8_t kFirstModifierUsage = 0xE0;

// NaN gives 0 and out-of-range values stick at the int32 limits. Otherwise the value is truncated
// toward zero: 2.7 gives 2 and -2.7 gives -2, so a negative remainder stays in its accumulator.
std::int32_t truncate_saturating(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// Multiplied in 64 bits and then clamped, so a huge step count cannot wrap; 3 steps give 360.
std::int32_t wheel_units(std::int32_t steps) {
    std::int64_t units = static_cast<std::int64_t>(steps) * kWheelStep;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(units, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Returns the count from before the increment, so a return of 0 means this is the first holder and
// a down must be sent. The count stops at 255 instead of wrapping.
std::uint8_t increment(std::uint8_t& count) {
    std::uint8_t before = count;
    if (count < 255) ++count;
    return before;
}

// True when the count went from 1 to 0.
bool decrement(std::uint8_t& count) {
    // A count already at zero stays there, so an extra release never sends an up.
    if (count == 0) return false;
    return --count == 0;
}

}  // namespace

GamepadEngine::GamepadEngine(InputState& out, GamepadMapping mapping) : out_(out), mapping_(mapping) {}

// With the virtual controller in use, the state goes there untouched and no mapping output is
// pressed or released here.
void GamepadEngine::apply(const PadState& state) {
    if (virtual_pad_in_use()) {
        pad_->submit_pad_state(state);
        return;
    }
    apply_mapping(state);
}

void GamepadEngine::submit_neutral() {
    if (pad_) pad_->submit_neutral();
}

// Changing output first releases everything the mapping holds, so keys do not stay down under the
// virtual controller. It also neutralises the pad, so the pad does not keep old sticks and buttons
// once the mapping takes over.
void GamepadEngine::install_mapping(const GamepadMapping& mapping, const PadState& current) {
    if (mapping.pad_output != mapping_.pad_output) {
        release_mapping();
        submit_neutral();
    }
    mapping_ = mapping;
    // Re-applying the current state under the new mapping lets step 4's diff move held outputs
    // from the old bindings to the new ones right away.
    if (!current.neutral()) apply(current);
}

void GamepadEngine::apply_mapping(const PadState& state) {
    // desired starts all None, so step 4 releases any position that no slot or stick claims this
    // run.
    std::array<HeldOutput, kOutputCount> desired{};
    std::bitset<kPadSlotCount> pressed;
    float pvx = 0.0f, pvy = 0.0f;

    // 1. Pressed slots and what they hold.
    for (std::size_t i = 0; i < kPadSlotCount; ++i) {
        // A slot's index i is also its output position.
        if (!slot_pressed(static_cast<PadSlot>(i), state)) continue;
        pressed.set(i);
        const Binding& b = mapping_.bindings[i];
        switch (b.kind) {
            case BindingKind::Key:
                // Usage 0 means an unbound key, and nothing is held for it.
                if (b.usage() != 0) desired[i] = {HeldOutput::Kind::Key, b.usage(), b.mods()};
                break;
            case BindingKind::MouseButton:
                // Buttons outside 1..3 are dropped, which keeps button_counts_ indices within
                // 0..2.
                if (b.button() >= 1 && b.button() <= 3) desired[i] = {HeldOutput::Kind::Button, b.button(), 0};
                break;
            case BindingKind::MouseMove: {
                // A speed of 0.5 gives 400 px/s; opposite directions pressed together cancel out.
                const float v = b.speed * kMoveSpeedPixels;
                switch (b.direction()) {
                    case PadDirection::Up: pvy -= v; break;
                    case PadDirection::Down: pvy += v; break;
                    case PadDirection::Left: pvx -= v; break;
                    case PadDirection::Right: pvx += v; break;
                }
                break;
            }
            default: break;
        }
    }

    // 2. Scroll bindings act once, on the press.
    for (std::size_t i = 0; i < kPadSlotCount; ++i) {
        const Binding& b = mapping_.bindings[i];
        // Fires only on a new press, when the slot is pressed now but was not in pressed_ from the
        // last run. An amount of 0 counts as one notch, so amount 3 bound to Down sends
        // wheel(-360).
        if (b.kind != BindingKind::Scroll || !pressed.test(i) || pressed_.test(i)) continue;
        const std::int32_t units = kWheelStep * (b.amount() == 0 ? 1 : b.amount());
        switch (b.direction()) {
            case PadDirection::Up: out_.sink().wheel(units); break;
            case PadDirection::Down: out_.sink().wheel(-units); break;
            case PadDirection::Left: out_.sink().hwheel(-units); break;
            case PadDirection::Right: out_.sink().hwheel(units); break;
        }
    }

    // 3. Sticks.
    pointer_vx_ = pvx;
    pointer_vy_ = pvy;
    wheel_vx_ = 0.0f;
    wheel_vy_ = 0.0f;
    // Stick directions use positions 16..19 (left stick) and 20..23 (right stick), after the 16
    // slots.
    apply_stick(mapping_.left_stick, state.lx, state.ly, left_dirs_, kLeftStickOutputs, desired);
    apply_stick(mapping_.right_stick, state.rx, state.ry, right_dirs_, kRightStickOutputs, desired);

    // 4. Outputs whose holder changed: the old one up, the new one down.
    for (std::size_t p = 0; p < kOutputCount; ++p) {
        // An unchanged holder is skipped, so a key held across runs gets no repeated down.
        // Releasing before pressing means the same key with different modifiers goes up and then
        // comes down again.
        if (desired[p] == outputs_[p]) continue;
        release(outputs_[p]);
        press(desired[p]);
        outputs_[p] = desired[p];
    }

    // 5. State for the next run and the motion task.
    pressed_ = pressed;
    // When every velocity is zero, motion stops and leftover sub-pixel parts are dropped. On a
    // restart last_tick_ is cleared, so the first tick uses kFirstTickSeconds instead of the time
    // since an old tick; the hook fires only on this transition.
    if (pointer_vx_ == 0.0f && pointer_vy_ == 0.0f && wheel_vx_ == 0.0f && wheel_vy_ == 0.0f) {
        clear_motion();
    } else {
        if (!motion_active_) {
            last_tick_.reset();
            motion_active_ = true;
            if (motion_started_) motion_started_();
        }
    }
}

void GamepadEngine::apply_stick(const StickSettings& stick, std::int16_t raw_x, std::int16_t raw_y,
                                std::array<bool, 4>& dirs, std::size_t first_output,
                                std::array<HeldOutput, kOutputCount>& desired) {
    // Scales the raw value to -1..1; -32768 would fall slightly below -1, so it is clamped.
    const float x = std::max(static_cast<float>(raw_x) / kStickFullScale, -1.0f);
    const float y = std::max(static_cast<float>(raw_y) / kStickFullScale, -1.0f);  // positive is up
    const float m = std::sqrt(x * x + y * y);
    const float dz = stick.deadzone;
    const float s = stick.sensitivity;
    const float inv = stick.invert_y ? -1.0f : 1.0f;

    // Non-key modes clear the direction memory, so a later switch to Keys starts without stale
    // hysteresis.
    if (stick.mode != StickMode::Keys) dirs = {};
    switch (stick.mode) {
        case StickMode::Keys: {
            // components[d] / m is the cosine between the stick and direction d. For x = y = 0.5,
            // m is about 0.707 and both up and right get a cosine of about 0.707, so a diagonal
            // holds two keys once m >= dz.
            const float components[4] = {y, -y, -x, x};  // up, down, left, right
            for (std::size_t d = 0; d < 4; ++d) {
                bool active = false;
                if (m > 0.0f) {
                    const float cos = components[d] / m;
                    active = dirs[d] ? (m >= kKeepMagnitude * dz && cos >= kKeepCos) : (m >= dz && cos >= kPressCos);
                }
                dirs[d] = active;
                // A direction with key 0 is still tracked for hysteresis but holds nothing.
                if (active && stick.keys[d] != 0) desired[first_output + d] = {HeldOutput::Kind::Key, stick.keys[d], 0};
            }
            break;
        }
        case StickMode::Mouse:
        case StickMode::Scroll: {
            // !(m > dz) also rejects NaN. t rescales from the dead zone to full deflection: with
            // dz 0.2 and m 0.6, t is 0.5. The max guards against a dead zone of 1 or more.
            if (!(m > dz)) break;
            const float t = std::min((m - dz) / std::max(1.0f - dz, 0.000001f), 1.0f);
            if (!(t > 0.0f)) break;
            if (stick.mode == StickMode::Mouse) {
                // Speed grows as t^1.5: at t 0.5 and sensitivity 1, f is about 990 and the speed
                // is about 495 px/s. Pointer y is subtracted because screen y grows downward while
                // stick up is positive.
                const float f = std::sqrt(t) * kStickMousePixels * s;
                pointer_vx_ += (x / m) * t * f;
                pointer_vy_ -= inv * (y / m) * t * f;
            } else {
                // Scrolling is linear: t 0.5 gives 6 notches/s, and stick up gives a positive
                // wheel.
                wheel_vx_ += (x / m) * t * kStickScrollNotches * s;
                wheel_vy_ += inv * (y / m) * t * kStickScrollNotches * s;
            }
            break;
        }
        case StickMode::Off:
        default: break;
    }
}

void GamepadEngine::press(const HeldOutput& output) {
    switch (output.kind) {
        case HeldOutput::Kind::Key:
            // Modifiers go down before the key and come up after it, in reverse order; each one is
            // sent only for its first holder.
            for (std::size_t i = 0; i < 4; ++i) {  // Ctrl, Shift, Alt, Win
                if ((output.mods & (1u << i)) == 0) continue;
                if (increment(modifier_counts_[i]) == 0)
                    out_.key_event(static_cast<std::uint16_t>(kFirstModifierUsage + i), kKeyDown, 0);
            }
            // output.code is a uint8_t, so it always indexes within the 256 key counts.
            if (increment(key_counts_[output.code]) == 0) out_.key_event(output.code, kKeyDown, 0);
            break;
        case HeldOutput::Kind::Button:
            // Buttons 1..3 map to indices 0..2.
            if (increment(button_counts_[output.code - 1]) == 0) out_.button_event(output.code, true, 0);
            break;
        case HeldOutput::Kind::None: break;
    }
}

void GamepadEngine::release(const HeldOutput& output) {
    switch (output.kind) {
        case HeldOutput::Kind::Key:
            if (decrement(key_counts_[output.code])) out_.key_event(output.code, kKeyUp, 0);
            for (std::size_t i = 4; i-- > 0;) {  // Win, Alt, Shift, Ctrl
                if ((output.mods & (1u << i)) == 0) continue;
                if (decrement(modifier_counts_[i]))
                    out_.key_event(static_cast<std::uint16_t>(kFirstModifierUsage + i), kKeyUp, 0);
            }
            break;
        case HeldOutput::Kind::Button:
            if (decrement(button_counts_[output.code - 1])) out_.button_event(output.code, false, 0);
            break;
        case HeldOutput::Kind::None: break;
    }
}

void GamepadEngine::release_mapping() {
    for (auto& output : outputs_) {
        release(output);
        output = {};
    }
    // Whatever a saturated count still holds.
    for (std::size_t usage = 0; usage < key_counts_.size(); ++usage) {
        if (key_counts_[usage] != 0) out_.key_event(static_cast<std::uint16_t>(usage), kKeyUp, 0);
    }
    for (std::size_t i = 4; i-- > 0;) {
        if (modifier_counts_[i] != 0) out_.key_event(static_cast<std::uint16_t>(kFirstModifierUsage + i), kKeyUp, 0);
    }
    for (std::uint8_t button = 1; button <= 3; ++button) {
        if (button_counts_[button - 1] != 0) out_.button_event(button, false, 0);
    }
    // Counts are zeroed so the next press sends a fresh down.
    key_counts_.fill(0);
    modifier_counts_.fill(0);
    button_counts_.fill(0);
    // Clearing pressed_ lets a scroll slot that is still held fire again on the next apply.
    pressed_.reset();
    left_dirs_ = {};
    right_dirs_ = {};
    pointer_vx_ = pointer_vy_ = wheel_vx_ = wheel_vy_ = 0.0f;
    clear_motion();
}

void GamepadEngine::clear_motion() {
    motion_active_ = false;
    pointer_ax_ = pointer_ay_ = wheel_ax_ = wheel_ay_ = 0.0;
}

// With every velocity at zero the tick only goes idle and leaves last_tick_ alone. Time that
// stands still or runs backward gives dt 0, and long gaps are capped, so a 200 ms stall moves as
// if 50 ms had passed.
void GamepadEngine::motion_tick(std::chrono::nanoseconds now) {
    if (pointer_vx_ == 0.0f && pointer_vy_ == 0.0f && wheel_vx_ == 0.0f && wheel_vy_ == 0.0f) {
        motion_active_ = false;
        return;
    }
    double dt = kFirstTickSeconds;
    if (last_tick_) {
        const auto since = now - *last_tick_;
        dt = since.count() <= 0 ? 0.0 : std::min(std::chrono::duration<double>(since).count(), kMaxTickSeconds);
    }
    last_tick_ = now;
    motion_step(dt);
}

// Only whole units are injected and the signed remainder is kept. At 100 px/s and dt 0.008 the
// first tick adds 0.8 px and sends nothing; the next reaches 1.6, sends 1 and keeps 0.6.
void GamepadEngine::motion_step(double dt) {
    pointer_ax_ += pointer_vx_ * dt;
    pointer_ay_ += pointer_vy_ * dt;
    const std::int32_t wx = truncate_saturating(pointer_ax_);
    const std::int32_t wy = truncate_saturating(pointer_ay_);
    if (wx != 0 || wy != 0) {
        pointer_ax_ -= wx;
        pointer_ay_ -= wy;
        out_.sink().mouse_move(wx, wy);
    }
    wheel_ax_ += wheel_vx_ * dt;
    wheel_ay_ += wheel_vy_ * dt;
    // Vertical notches are sent before horizontal ones, each turned into 120-per-notch units by
    // wheel_units.
    const std::int32_t ny = truncate_saturating(wheel_ay_);
    if (ny != 0) {
        wheel_ay_ -= ny;
        out_.sink().wheel(wheel_units(ny));
    }
    const std::int32_t nx = truncate_saturating(wheel_ax_);
    if (nx != 0) {
        wheel_ax_ -= nx;
        out_.sink().hwheel(wheel_units(nx));
    }
}

// release_all on the controller runs before the pad changes where pad state goes.
void install_virtual_pad(InputController& input, GamepadEngine& engine, std::shared_ptr<VirtualPad> pad) {
    input.release_all();
    engine.set_virtual_pad(std::move(pad));
}

// Passing the controller's current pad state makes the new mapping act without waiting for the
// next pad event.
void install_mapping(InputController& input, GamepadEngine& engine, const GamepadMapping& mapping) {
    engine.install_mapping(mapping, input.pad_state());
}

}  // namespace korvex
