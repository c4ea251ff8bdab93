/*
 * Builds the byte buffers the virtual-bus driver receives. Each request begins with its own total
 * size as a 32-bit value, and most follow it with the target's serial number. store_u16 and
 * store_u32 write every multi-byte field low byte first. encode_xusb_report lays out the 12-byte
 * report body, which submit_report_request copies in after the size and serial. Unplug and
 * wait-ready share one 8-byte size-plus-serial form.
 */
#include "core/pad/bus_requests.h"

#include <algorithm>

namespace korvex {
namespace {

// Writes v low byte first into out[at] and out[at + 1], so at + 1 must be below N.
template <std::size_t N>
void store_u16(std::array<std::uint8_t, N>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// For example, store_u32(out, 0, 8) writes 08 00 00 00.
template <std::size_t N>
void store_u32(std::array<std::uint8_t, N>& out, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Request with a size and a serial number.
std::array<std::uint8_t, 8> serial_request(std::uint32_t serial) {
    std::array<std::uint8_t, 8> out{};
    store_u32(out, 0, 8);
    store_u32(out, 4, serial);
    return out;
}

}  // namespace

// Buttons go at bytes 0..1, the triggers at 2 and 3, and the four sticks at 4..11. The signed
// stick values are cast to uint16_t, which keeps their two's-complement bits, so lx = -1 is stored
// as FF FF.
std::array<std::uint8_t, 12> encode_xusb_report(const XusbReport& report) {
    std::array<std::uint8_t, 12> out{};
    store_u16(out, 0, report.buttons);
    out[2] = report.left_trigger;
    out[3] = report.right_trigger;
    store_u16(out, 4, static_cast<std::uint16_t>(report.lx));
    store_u16(out, 6, static_cast<std::uint16_t>(report.ly));
    store_u16(out, 8, static_cast<std::uint16_t>(report.rx));
    store_u16(out, 10, static_cast<std::uint16_t>(report.ry));
    return out;
}

std::array<std::uint8_t, 8> check_version_request() {
    std::array<std::uint8_t, 8> out{};
    store_u32(out, 0, 8);
    store_u32(out, 4, kBusInterfaceVersion);
    return out;
}

// Size 16 at 0, serial at 4, target type at 8, then the vendor and product IDs at 12 and 14.
std::array<std::uint8_t, 16> plug_in_request(std::uint32_t serial) {
    std::array<std::uint8_t, 16> out{};
    store_u32(out, 0, 16);
    store_u32(out, 4, serial);
    store_u32(out, 8, kTargetTypeXbox360Wired);
    store_u16(out, 12, kPadVendorId);
    store_u16(out, 14, kPadProductId);
    return out;
}

std::array<std::uint8_t, 8> unplug_request(std::uint32_t serial) { return serial_request(serial); }

std::array<std::uint8_t, 8> wait_ready_request(std::uint32_t serial) { return serial_request(serial); }

// 20 bytes is an 8-byte size-and-serial header plus the 12-byte report, which is copied to offset
// 8 so it ends exactly at the array's end.
std::array<std::uint8_t, 20> submit_report_request(std::uint32_t serial, const XusbReport& report) {
    std::array<std::uint8_t, 20> out{};
    store_u32(out, 0, 20);
    store_u32(out, 4, serial);
    auto body = encode_xusb_report(report);
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
}

}  // namespace korvex
