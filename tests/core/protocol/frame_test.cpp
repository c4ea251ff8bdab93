/*
 * Checks TCP framing. Each frame is a 4-byte little-endian length that counts the type byte and
 * the body, then the type byte, then the body. encode_frame builds a plain frame or, given a
 * SessionCrypto, seals the body with the type and length as associated data and advances the send
 * counter. try_decode_frame takes complete frames off the front of a receive buffer and judges the
 * length field before the body arrives. open_frame then decrypts a decoded frame against the
 * receiver's counter.
 */
#include "core/protocol/frame.h"

#include <gtest/gtest.h>

#include "core/protocol/crypto.h"
#include "core/protocol/messages.h"

namespace korvex {
namespace {

// Builds only the 5-byte header, so decode tests can show what is judged before any body is
// present.
Bytes frame_header(std::uint32_t length, std::uint8_t type) {
    Bytes out;
    put_u32_le(out, length);
    out.push_back(type);
    return out;
}

TEST(Frame, AuthErrorUnpairedIsExactly26Bytes) {
    auto frame = encode_frame(MessageType::AuthError, as_bytes(encode_reason(reason::kUnpaired)), nullptr);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 26u);
    // Length 0x16 = 22 is one type byte plus the 21-byte reason body, and 5 + 21 = 26.
    EXPECT_EQ(hex_lower(ByteView(*frame).first(5)), "160000002f");
    EXPECT_EQ(as_text(ByteView(*frame).subspan(5)), R"({"reason":"unpaired"})");
}

TEST(Frame, AuthOkIs23BytesSealedWithCounterZero) {
    crypto_init();
    Key32 key{};
    key.fill(0x11);
    SessionCrypto crypto(key, Side::Host);
    auto frame = encode_frame(MessageType::AuthOk, as_bytes(kAuthOkBody), &crypto);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 23u);
    // 0x13 = 19 is the type byte, the two-byte body and the 16-byte tag.
    EXPECT_EQ(hex_lower(ByteView(*frame).first(5)), "1300000023");
    // The AAD is type then length; the nonce is "HTCP" and a zero counter.
    ByteArray<5> aad{0x23, 0x13, 0x00, 0x00, 0x00};
    auto plain = aead_open(key, make_nonce(NonceTag::HostTcp, 0), aad, ByteView(*frame).subspan(5));
    ASSERT_TRUE(plain);
    EXPECT_EQ(as_text(*plain), "{}");
    EXPECT_EQ(crypto.send_counter(), 1u);
}

TEST(Frame, EncodeLimits) {
    EXPECT_TRUE(encode_frame(MessageType::Pong, Bytes(kMaxPlainBody), nullptr));
    EXPECT_FALSE(encode_frame(MessageType::Pong, Bytes(kMaxPlainBody + 1), nullptr));

    crypto_init();
    Key32 key{};
    SessionCrypto crypto(key, Side::Host);
    auto largest = encode_frame(MessageType::Pong, Bytes(kMaxSealedPlaintext), &crypto);
    ASSERT_TRUE(largest);
    // A sealed body of kMaxSealedPlaintext, plus the tag and the type byte, exactly fills
    // kMaxFrameLength.
    EXPECT_EQ(get_u32_le(largest->data()), kMaxFrameLength);
    EXPECT_FALSE(encode_frame(MessageType::Pong, Bytes(kMaxSealedPlaintext + 1), &crypto));
    EXPECT_EQ(crypto.send_counter(), 2u);  // the refused frame used up counter 1
}

TEST(Frame, LengthFieldLimitsAreCheckedBeforeTheBodyArrives) {
    struct Case {
        std::uint32_t length;
        FrameDecode::Status status;
    };
    // Zero leaves no room for the type byte. 65536 is the largest allowed, so with no body yet it
    // waits, and anything from 65537 up is fatal at once. Length 1 is a frame with only its type.
    const Case cases[] = {
        {0, FrameDecode::Status::Fatal},
        {65537, FrameDecode::Status::Fatal},
        {0xFFFFFFFF, FrameDecode::Status::Fatal},
        {65536, FrameDecode::Status::NeedMore},
        {1, FrameDecode::Status::Complete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        Bytes buffer = frame_header(c.length, 0x30);
        EXPECT_EQ(try_decode_frame(buffer).status, c.status);
    }
    Bytes largest = frame_header(65536, 0x34);
    largest.resize(4 + 65536, 0xAA);
    auto decoded = try_decode_frame(largest);
    ASSERT_EQ(decoded.status, FrameDecode::Status::Complete);
    // The body excludes the type byte, so length 65536 gives 65535 body bytes.
    EXPECT_EQ(decoded.frame.body.size(), 65535u);
    // Decoding removes the consumed frame from the buffer, which is how several frames in one read
    // are taken one after another.
    EXPECT_TRUE(largest.empty());
}

TEST(Frame, SeveralFramesPerReadAndAHalfFrameWaits) {
    Bytes buffer;
    for (const char* body : {"{\"ts\":1}", "{\"ts\":2}"}) append(buffer, *encode_frame(MessageType::Ping, as_bytes(body), nullptr));
    Bytes third = *encode_frame(MessageType::TextUtf8, as_bytes("{\"text\":\"hello\"}"), nullptr);
    // Nine bytes are the 5-byte header and the first four body bytes: a frame cut in the middle.
    buffer.insert(buffer.end(), third.begin(), third.begin() + 9);

    for (const char* expected : {"{\"ts\":1}", "{\"ts\":2}"}) {
        auto d = try_decode_frame(buffer);
        ASSERT_EQ(d.status, FrameDecode::Status::Complete);
        EXPECT_EQ(d.frame.type, 0x30);
        EXPECT_EQ(as_text(d.frame.body), expected);
    }
    EXPECT_EQ(try_decode_frame(buffer).status, FrameDecode::Status::NeedMore);
    // A waiting frame stays in the buffer untouched, so the rest can be appended to it.
    EXPECT_EQ(buffer.size(), 9u);
    buffer.insert(buffer.end(), third.begin() + 9, third.end());
    auto d = try_decode_frame(buffer);
    ASSERT_EQ(d.status, FrameDecode::Status::Complete);
    EXPECT_EQ(as_text(d.frame.body), "{\"text\":\"hello\"}");
    Bytes three_bytes{1, 0, 0};
    // Three bytes do not yet hold the 4-byte length field.
    EXPECT_EQ(try_decode_frame(three_bytes).status, FrameDecode::Status::NeedMore);
}

TEST(Frame, EncryptedFramesOpenOnceAndNeedSeventeenBytes) {
    crypto_init();
    Key32 key{};
    key.fill(0x22);
    SessionCrypto client(key, Side::Client);
    SessionCrypto host(key, Side::Host);

    Bytes stream = *encode_frame(MessageType::Ping, {}, &client);
    // An empty sealed body is just the 16-byte tag, so the shortest encrypted frame has length 17.
    EXPECT_EQ(get_u32_le(stream.data()), 17u);
    Bytes replay = stream;
    auto d = try_decode_frame(stream);
    ASSERT_EQ(d.status, FrameDecode::Status::Complete);
    auto plain = open_frame(host, d.frame);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->empty());
    auto again = try_decode_frame(replay);
    // The copy decodes but fails to open, because the host's receive counter is now 1.
    EXPECT_FALSE(open_frame(host, again.frame));

    // A 15-byte body is shorter than a tag and is refused.
    Frame short_frame{0x30, Bytes(15)};  // length field 16
    EXPECT_FALSE(open_frame(host, short_frame));

    Bytes tampered = *encode_frame(MessageType::Ping, as_bytes("{\"ts\":5}"), &client);
    tampered.back() ^= 0x01;
    auto t = try_decode_frame(tampered);
    EXPECT_FALSE(open_frame(host, t.frame));
    // The failed opens did not move the counter past the one successful frame.
    EXPECT_EQ(host.receive_counter(), 1u);
}

}  // namespace
}  // namespace korvex
