// Cost of dispatching one input event, from the replay window to the sink.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>

#include "core/input/controller.h"

namespace korvex {
namespace {

// Counts calls so the work cannot be optimised away, and injects nothing.
class CountingSink final : public InputSink {
public:
    // Read through DoNotOptimize after each timed loop, so the sink calls that count here cannot
    // be removed as dead work.
    std::uint64_t calls = 0;
    void mouse_move(std::int32_t, std::int32_t) override { ++calls; }
    void mouse_button(std::uint8_t, bool) override { ++calls; }
    void wheel(std::int32_t) override { ++calls; }
    void hwheel(std::int32_t) override { ++calls; }
    void key(KeyCode, bool) override { ++calls; }
    void type_text(std::span<const char16_t>) override { ++calls; }
    // Returns success without counting, unlike the other overrides.
    Status lock_workstation() override { return {}; }
    void keep_awake() override { ++calls; }
    Status set_clipboard(std::string_view) override {
        ++calls;
        return {};
    }
    void adjust_brightness(bool) override { ++calls; }
};

class NoSas final : public SasAction {
public:
    // Reports Unavailable on every call and does nothing else.
    SasOutcome send_sas() override { return SasOutcome::Unavailable; }
};

// Stores the float's bits least significant byte first, whatever the host's byte order: 3.25f has
// bits 0x40500000, so payload[at..at+3] becomes 00 00 50 40.
void put_f32(InputEvent& event, std::size_t at, float v) {
    auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) event.payload[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void BM_DispatchPointerMove(benchmark::State& state) {
    CountingSink sink;
    NoSas sas;
    InputController controller(sink, sas);
    controller.add_client(7);
    controller.add_client(8);  // a second session, as on a busy host
    InputEvent move;
    move.kind = 1;
    put_f32(move, 0, 3.25f);
    put_f32(move, 4, -1.5f);
    // Each iteration gets a sequence number one above the last and a time 8 later, so no two
    // dispatched events share either.
    std::uint64_t seq = 0, now = 1000;
    for (auto _ : state) {
        move.seq = ++seq;
        controller.dispatch_event(7, move, now += 8);
    }
    // Hands the final count to the benchmark library so the loop's work is observable.
    benchmark::DoNotOptimize(sink.calls);
    // One item is one dispatched event, so the report gives events per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchPointerMove);

void BM_DispatchKeyEvent(benchmark::State& state) {
    CountingSink sink;
    NoSas sas;
    InputController controller(sink, sas);
    controller.add_client(7);
    controller.add_client(8);
    InputEvent key;
    key.kind = 4;
    key.payload[0] = 0x04;  // "a", alternately down and up
    std::uint64_t seq = 0, now = 1000;
    for (auto _ : state) {
        key.seq = ++seq;
        // Odd seq writes 1 and even seq writes 0, so iterations alternate 1, 0, 1, ...
        key.payload[2] = static_cast<std::uint8_t>(seq & 1);
        controller.dispatch_event(7, key, now += 8);
    }
    benchmark::DoNotOptimize(sink.calls);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchKeyEvent);

}  // namespace
}  // namespace korvex
