// Without a way to inject the host still accepts and dispatches input as
// usual; the null sink lets it fall to the floor.
#include "core/ports/input_sink.h"
#include "platform/linux/xtest_sink.h"

namespace korvex {
namespace {

class NullInputSink final : public InputSink {
public:
    void mouse_move(std::int32_t, std::int32_t) override {}
    void mouse_button(std::uint8_t, bool) override {}
    void wheel(std::int32_t) override {}
    void hwheel(std::int32_t) override {}
    void key(KeyCode, bool) override {}
    void type_text(std::span<const char16_t>) override {}
    Status lock_workstation() override { return fail("locking the workstation is not available without a display"); }
    void keep_awake() override {}
    Status set_clipboard(std::string_view) override { return fail("this build cannot set the clipboard"); }
    void adjust_brightness(bool) override {}
};

}  // namespace

namespace posix {

std::unique_ptr<InputSink> make_null_input_sink() { return std::make_unique<NullInputSink>(); }

}  // namespace posix
}  // namespace korvex
