/*
 * Turns messages into length-prefixed frames and takes whole frames back off a receive buffer. On
 * an established session, SessionCrypto seals each body on the way out and opens it on the way in.
 */
#include "core/protocol/frame.h"

#include <algorithm>

#include "core/protocol/crypto.h"

namespace korvex {

Result<Bytes> encode_frame(MessageType type, ByteView body, SessionCrypto* crypto) {
    auto type_byte = static_cast<std::uint8_t>(type);
    Bytes payload;
    if (crypto != nullptr) {
        auto sealed = crypto->seal_frame_body(type_byte, body);
        if (!sealed) return fail("frame body too large to seal");
        payload = std::move(*sealed);
    } else {
        if (body.size() > kMaxPlainBody) return fail("frame body too large");
        payload.assign(body.begin(), body.end());
    }
    Bytes out;
    out.reserve(kFrameHeaderSize + payload.size());
    // The length counts the type byte plus the payload: a 10-byte plain body gives a length of 11
    // and a 15-byte frame.
    put_u32_le(out, static_cast<std::uint32_t>(payload.size() + 1));
    out.push_back(type_byte);
    append(out, payload);
    return out;
}

FrameDecode try_decode_frame(Bytes& buffer, std::uint32_t max_length) {
    if (buffer.size() < 4) return {FrameDecode::Status::NeedMore, {}};
    std::uint32_t length = get_u32_le(buffer.data());
    // Decided before waiting for the body, so an oversized length fails at once instead of
    // buffering up to it.
    if (length == 0 || length > std::min(max_length, kMaxFrameLength)) return {FrameDecode::Status::Fatal, {}};
    if (buffer.size() - 4 < length) return {FrameDecode::Status::NeedMore, {}};
    Frame frame;
    frame.type = buffer[4];
    // The body is bytes 5 to 4+length: a length of 3 gives a 2-byte body, and 7 bytes are erased
    // from the buffer.
    frame.body.assign(buffer.begin() + kFrameHeaderSize, buffer.begin() + 4 + length);
    buffer.erase(buffer.begin(), buffer.begin() + 4 + length);
    return {FrameDecode::Status::Complete, std::move(frame)};
}

Result<Bytes> open_frame(SessionCrypto& crypto, const Frame& frame) {
    auto plain = crypto.open_frame_body(frame.type, frame.length_field(), frame.body);
    if (!plain) return fail("frame does not open");
    return std::move(*plain);
}

}  // namespace korvex
