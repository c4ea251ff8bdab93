// Linux: the virtual gamepad is a uinput device (platform/linux/uinput_pad_bus.h);
// without a writable /dev/uinput there is no bus and the gamepad goes
// through the keyboard/mouse mapping.
#include "core/ports/pad_bus.h"
#include "platform/linux/uinput_pad_bus.h"

namespace korvex {

std::unique_ptr<PadBus> make_os_pad_bus() { return posix::make_uinput_pad_bus(); }

}  // namespace korvex
