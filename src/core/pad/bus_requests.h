#pragma once
// The requests of the virtual-bus driver behind the Windows PadBus: their
// I/O control codes and input buffers (little-endian, size first). Portable
// so that their bytes are checked natively; only the Windows bus sends them.
#include <array>
#include <cstdint>

#include "core/ports/pad_bus.h"

namespace korvex {

// I/O control codes of the bus.
inline constexpr std::uint32_t kIoctlPlugInTarget = 0x2AA004;
inline constexpr std::uint32_t kIoctlUnplugTarget = 0x2AA008;
inline constexpr std::uint32_t kIoctlCheckVersion = 0x2AA00C;
inline constexpr std::uint32_t kIoctlWaitDeviceReady = 0x2AA010;
inline constexpr std::uint32_t kIoctlSubmitXusbReport = 0x2AA808;

inline constexpr std::uint32_t kBusInterfaceVersion = 1;
inline constexpr std::uint32_t kTargetTypeXbox360Wired = 0;

// The driver's 12-byte XUSB_REPORT.
std::array<std::uint8_t, 12> encode_xusb_report(const XusbReport& report);

std::array<std::uint8_t, 8> check_version_request();
std::array<std::uint8_t, 16> plug_in_request(std::uint32_t serial);
std::array<std::uint8_t, 8> unplug_request(std::uint32_t serial);
std::array<std::uint8_t, 8> wait_ready_request(std::uint32_t serial);
std::array<std::uint8_t, 20> submit_report_request(std::uint32_t serial, const XusbReport& report);

}  // namespace korvex
