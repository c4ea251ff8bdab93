/*
 * Tests the JSON encoders and decoders for the pairing, authentication and session messages, and
 * how handshake-sized bodies pass the frame decoder. The helpers build byte arrays filled with one
 * value and their hex strings, so expected encodings can be spelled out literally. Each test pairs
 * an encoder or a hand-built body with a decoder and checks acceptance, decoded fields or exact
 * output. The cases cover member order, round trips, required and repeated members, the positional
 * array form, length limits, hex exactness, trimming of the device model and the handshake size
 * bound.
 */
#include "core/protocol/messages.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// Gives keys, nonces and signatures a known pattern, so a decoded value can be compared against
// the same call, as in filled<64>(8).
template <std::size_t N>
ByteArray<N> filled(std::uint8_t v) {
    ByteArray<N> a{};
    a.fill(v);
    return a;
}

// Hex of n bytes, each equal to v, so the result has 2n digits; for example, hex_of(0xAB, 2) is
// "abab". The tests use the lowercase form as the canonical encoder output.
std::string hex_of(std::uint8_t v, std::size_t n) { return hex_lower(Bytes(n, v)); }

// Builds a PairRequest body that decodes. extra_members goes right after deviceName and must carry
// its own trailing comma, because the next member follows with no separator; an empty string gives
// the minimal body.
std::string pair_request_body(const std::string& extra_members) {
    return "{\"clientId\":\"phone-1\",\"deviceName\":\"Pixel\"," + extra_members + "\"clientX25519PubHex\":\"" +
           hex_of(1, 32) + "\",\"clientEd25519PubHex\":\"" + hex_of(2, 32) + "\",\"clientNonceHex\":\"" +
           hex_of(3, 16) + "\"}";
}

// The expected strings fix the member order and the absence of whitespace. The quotes in hostName
// are escaped, an empty endpoint list is written as [], and the nullopt host signature is left out
// entirely. Pong carries the largest 64-bit value without loss.
TEST(Messages, HostEncodersWriteFixedOrderCompactJson) {
    PairResponse pr{"host-id", "Desk \"PC\"", "windows", filled<32>(0xAA), filled<32>(0xBB), filled<16>(0xCC),
                    {"192.168.1.20:49182"}, {}, "desktop", std::nullopt};
    EXPECT_EQ(encode_json(pr), "{\"hostId\":\"host-id\",\"hostName\":\"Desk \\\"PC\\\"\",\"osType\":\"windows\","
                               "\"hostX25519PubHex\":\"" + hex_of(0xAA, 32) + "\",\"hostEd25519PubHex\":\"" +
                                   hex_of(0xBB, 32) + "\",\"hostNonceHex\":\"" + hex_of(0xCC, 16) +
                                   "\",\"lanEndpoints\":[\"192.168.1.20:49182\"],\"tailscaleEndpoints\":[],"
                                   "\"deviceType\":\"desktop\"}");
    HostInfo info{1, "id", "PC", "windows", "0123456789abcdef", 49182};
    EXPECT_EQ(encode_json(info),
              R"({"v":1,"hostId":"id","name":"PC","os":"windows","fp":"0123456789abcdef","udpPort":49182})");
    AuthChallenge ch{"id", "PC", "windows", filled<32>(1), filled<16>(2), filled<64>(3), 49183, {"a:1"}, {"b:2"},
                     "laptop"};
    EXPECT_EQ(encode_json(ch), "{\"hostId\":\"id\",\"hostName\":\"PC\",\"osType\":\"windows\",\"hostX25519PubHex\":\"" +
                                   hex_of(1, 32) + "\",\"hostNonceHex\":\"" + hex_of(2, 16) + "\",\"hostSigHex\":\"" +
                                   hex_of(3, 64) +
                                   "\",\"udpPort\":49183,\"lanEndpoints\":[\"a:1\"],\"tailscaleEndpoints\":[\"b:2\"],"
                                   "\"deviceType\":\"laptop\"}");
    // 65535 is the largest port accepted; decode_host_info rejects 65536 further down.
    EXPECT_EQ(encode_json(PairComplete{filled<32>(4), filled<64>(5), 65535}),
              "{\"hostMacHex\":\"" + hex_of(4, 32) + "\",\"hostSigHex\":\"" + hex_of(5, 64) + "\",\"udpPort\":65535}");
    EXPECT_EQ(encode_json(Pong{18446744073709551615ULL}), R"({"ts":18446744073709551615})");
    EXPECT_EQ(encode_reason("no_active_code"), R"({"reason":"no_active_code"})");
}

TEST(Messages, EveryMessageRoundTrips) {
    PairRequest pr{"c", "n", "m", filled<32>(1), filled<32>(2), filled<16>(3)};
    auto pr2 = decode_pair_request(encode_json(pr));
    ASSERT_TRUE(pr2);
    EXPECT_EQ(pr2->client_id, "c");
    EXPECT_EQ(pr2->device_model, "m");
    EXPECT_EQ(pr2->client_ed25519, pr.client_ed25519);
    EXPECT_EQ(pr2->client_nonce, pr.client_nonce);

    auto pc = decode_pair_confirm(encode_json(PairConfirm{filled<32>(7), filled<64>(8)}));
    ASSERT_TRUE(pc);
    EXPECT_EQ(pc->client_mac, filled<32>(7));
    EXPECT_EQ(pc->client_sig, filled<64>(8));

    auto ah = decode_auth_hello(encode_json(AuthHello{"c", "Tablet", filled<32>(1), filled<16>(2)}));
    ASSERT_TRUE(ah);
    EXPECT_EQ(ah->device_name, "Tablet");
    EXPECT_EQ(decode_auth_response(encode_json(AuthResponse{filled<64>(9)}))->client_sig, filled<64>(9));
    EXPECT_EQ(decode_ping(encode_json(Ping{42}))->ts, 42u);
    EXPECT_EQ(decode_text_utf8(encode_json(TextUtf8{"h\u00e9\n\""}))->text, "h\u00e9\n\"");
    EXPECT_TRUE(decode_clipboard_set(encode_json(ClipboardSet{"x", true}))->auto_paste);

    PairResponse resp{"h", "PC", "windows", filled<32>(1), filled<32>(2), filled<16>(3), {"a:1", "b:2"}, {"c:3"},
                      "laptop", std::nullopt};
    auto resp2 = decode_pair_response(encode_json(resp));
    ASSERT_TRUE(resp2);
    // A missing hostSigHex decodes to an empty optional rather than failing the message.
    EXPECT_FALSE(resp2->host_sig) << "a host that predates hostSigHex";
    resp.host_sig = filled<64>(7);
    auto signed_resp = decode_pair_response(encode_json(resp));
    ASSERT_TRUE(signed_resp);
    EXPECT_EQ(signed_resp->host_sig, filled<64>(7));
    std::string bad_sig = encode_json(resp);
    // Replacing the first two digits of the signature with "zz" leaves the member present but not
    // hex. The whole response must then be rejected; the field is not merely emptied. Only the
    // signature uses byte 7, so find hits it.
    bad_sig.replace(bad_sig.find(hex_of(7, 64)), 2, "zz");
    EXPECT_FALSE(decode_pair_response(bad_sig)) << "present but not 128 hex digits";
    EXPECT_EQ(resp2->lan_endpoints, resp.lan_endpoints);
    EXPECT_EQ(resp2->tailscale_endpoints, resp.tailscale_endpoints);
    EXPECT_EQ(resp2->host_ed25519, resp.host_ed25519);
    EXPECT_EQ(decode_pair_complete(encode_json(PairComplete{filled<32>(1), filled<64>(2), 49190}))->udp_port, 49190);
    EXPECT_EQ(decode_host_info(encode_json(HostInfo{1, "h", "PC", "windows", "fp", 7}))->fp, "fp");
    AuthChallenge ch{"h", "PC", "windows", filled<32>(1), filled<16>(2), filled<64>(3), 1, {}, {"t:1"}, "desktop"};
    auto ch2 = decode_auth_challenge(encode_json(ch));
    ASSERT_TRUE(ch2);
    EXPECT_EQ(ch2->host_sig, ch.host_sig);
    EXPECT_EQ(ch2->tailscale_endpoints, ch.tailscale_endpoints);
    EXPECT_EQ(decode_pong(encode_json(Pong{5}))->ts, 5u);
    EXPECT_EQ(decode_reason(encode_reason("unpaired"))->reason, "unpaired");
}

TEST(Messages, PairRequestRules) {
    struct Case {
        std::string body;
        bool ok;
    };
    // Leading whitespace and unknown members of any nesting are skipped, and deviceModel is
    // optional. A repeated clientId fails, a non-string deviceModel fails and a missing deviceName
    // fails. The positional array form needs all six items, so five or two fail. Empty input
    // fails.
    const Case cases[] = {
        {pair_request_body(""), true},
        {"   " + pair_request_body("\"extra\":[1,[2],{\"x\":null}],"), true},
        {pair_request_body("\"deviceModel\":\"Pixel 8\","), true},
        {pair_request_body("\"clientId\":\"again\","), false},
        {pair_request_body("\"deviceModel\":5,"), false},
        {"{\"clientId\":\"c\",\"clientX25519PubHex\":\"" + hex_of(1, 32) + "\",\"clientEd25519PubHex\":\"" +
             hex_of(2, 32) + "\",\"clientNonceHex\":\"" + hex_of(3, 16) + "\"}",
         false},  // deviceName is required here
        {"[\"c\",\"n\",\"m\",\"" + hex_of(1, 32) + "\",\"" + hex_of(2, 32) + "\",\"" + hex_of(3, 16) + "\"]", true},
        {"[\"c\",\"n\",\"m\",\"" + hex_of(1, 32) + "\",\"" + hex_of(2, 32) + "\"]", false},
        {"[\"c\",\"n\"]", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Names the failing body in the test output, because the loop runs one expectation for all
        // cases.
        SCOPED_TRACE(c.body);
        EXPECT_EQ(decode_pair_request(c.body).has_value(), c.ok);
    }
    auto body_with_id = [](const std::string& id, const std::string& name) {
        return "{\"clientId\":\"" + id + "\",\"deviceName\":\"" + name + "\",\"clientX25519PubHex\":\"" +
               hex_of(1, 32) + "\",\"clientEd25519PubHex\":\"" + hex_of(2, 32) + "\",\"clientNonceHex\":\"" +
               hex_of(3, 16) + "\"}";
    };
    // clientId must be 1 to 128 bytes, while deviceName may be empty and has an upper limit of 256
    // bytes. Each limit is probed on both sides.
    EXPECT_FALSE(decode_pair_request(body_with_id("", "n")));
    EXPECT_TRUE(decode_pair_request(body_with_id(std::string(128, 'a'), "")));
    EXPECT_FALSE(decode_pair_request(body_with_id(std::string(129, 'a'), "")));
    EXPECT_TRUE(decode_pair_request(body_with_id("c", std::string(256, 'n'))));
    EXPECT_FALSE(decode_pair_request(body_with_id("c", std::string(257, 'n'))));
}

// A key must be exactly 64 hex digits and a nonce exactly 32, with digits in either case. This
// AuthHello has no deviceName and no Ed25519 key, and it still decodes.
TEST(Messages, HexFieldsAreExactAndEitherCase) {
    auto hello = [](const std::string& key_hex, const std::string& nonce_hex) {
        return decode_auth_hello("{\"clientId\":\"c\",\"clientX25519PubHex\":\"" + key_hex +
                                 "\",\"clientNonceHex\":\"" + nonce_hex + "\"}");
    };
    std::string key = hex_of(0xAB, 32);
    std::string upper = key;
    // Uppercases through unsigned char, so std::toupper never sees a negative value.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(hello(key, hex_of(1, 16)));
    EXPECT_TRUE(hello(upper, hex_of(1, 16)));
    EXPECT_FALSE(hello(key.substr(1), hex_of(1, 16)));       // odd digit count
    EXPECT_FALSE(hello(key + "00", hex_of(1, 16)));          // 33 bytes
    EXPECT_FALSE(hello("g" + key.substr(1), hex_of(1, 16)));  // non-hex digit
    EXPECT_FALSE(hello(key, hex_of(1, 15)));
}

// In PairConfirm, a MAC or signature string of the wrong length or with non-hex digits still
// decodes, with that field left empty. A missing clientSigHex or a non-string clientMacHex fails
// the whole message.
TEST(Messages, PairConfirmWithWrongLengthsIsNotAFormatError) {
    auto confirm = decode_pair_confirm("{\"clientMacHex\":\"" + hex_of(1, 32).substr(1) + "\",\"clientSigHex\":\"xyz\"}");
    ASSERT_TRUE(confirm);
    EXPECT_FALSE(confirm->client_mac);
    EXPECT_FALSE(confirm->client_sig);
    EXPECT_FALSE(decode_pair_confirm(R"({"clientMacHex":"00"})"));
    EXPECT_FALSE(decode_pair_confirm(R"({"clientMacHex":1,"clientSigHex":"00"})"));
}

TEST(Messages, SessionMessageRules) {
    // ts must be a non-negative integer that fits in 64 bits. Negative, fractional and string
    // values fail, as do a missing ts and bytes after the closing brace.
    EXPECT_EQ(decode_ping(R"({"ts":18446744073709551615})")->ts, 18446744073709551615ULL);
    for (const char* bad : {R"({"ts":-1})", R"({"ts":1.5})", R"({"ts":"1"})", R"({})", R"({"ts":1}x)"}) {
        EXPECT_FALSE(decode_ping(bad)) << bad;
    }
    // autoPaste defaults to false when absent and must be a JSON boolean. The array form takes
    // text, then autoPaste.
    EXPECT_FALSE(decode_clipboard_set(R"({"text":"x"})")->auto_paste);
    EXPECT_TRUE(decode_clipboard_set(R"({"text":"x","autoPaste":true})")->auto_paste);
    EXPECT_FALSE(decode_clipboard_set(R"({"text":"x","autoPaste":1})"));
    EXPECT_TRUE(decode_clipboard_set(R"(["x",true])")->auto_paste);
    EXPECT_FALSE(decode_text_utf8(R"({"text":null})"));
    EXPECT_FALSE(decode_auth_hello(""));
    EXPECT_FALSE(decode_host_info(R"({"v":1,"hostId":"h","name":"n","os":"windows","fp":"f","udpPort":65536})"));
}

}  // namespace
// A later client's bodies: a long device model and an unknown member of
// 12 KiB, of each JSON kind, must come through the pre-establishment bound
// and decode.
TEST(Messages, HandshakeBoundAdmitsLongModelsAndLargeUnknownMembers) {
    // 1024 bytes is the longest model kept whole; the next test shows the cut.
    const std::string model(1024, 'm');
    const std::string text(12 * 1024, 'u');
    // 2048 escapes of six characters each come to 12288 bytes of body, although they decode to far
    // fewer bytes.
    const std::string escaped = [] {
        std::string s;
        for (int i = 0; i < 2048; ++i) s += "\\u00e9";  // 12 KiB of escapes
        return s;
    }();
    // "1234" plus 2999 copies of ",1234" makes 14999 bytes.
    const std::string array = [] {
        std::string s = "[";
        for (int i = 0; i < 3000; ++i) s += (i ? ",1234" : "1234");
        return s + "]";
    }();
    // 6144 levels of nesting must be skipped without failing.
    const std::string nested = std::string(6 * 1024, '[') + std::string(6 * 1024, ']');
    struct Case {
        const char* what;
        std::string unknown;  // the value of the member "futureMember"
    };
    const Case cases[] = {
        {"a string", '"' + text + '"'},
        {"a string of escapes", '"' + escaped + '"'},
        {"an array", array},
        {"an object", "{\"x\":\"" + text + "\"}"},
        {"nested arrays", nested},
    };
    // An AuthHello prefix without an Ed25519 key; each case appends deviceModel and the unknown
    // member.
    const std::string hello_head = R"({"clientId":"phone-1","deviceName":"Pixel","clientX25519PubHex":")" +
                                   hex_of(1, 32) + R"(","clientNonceHex":")" + hex_of(2, 16) + "\",";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string extra = "\"deviceModel\":\"" + model + "\",\"futureMember\":" + c.unknown + ",";
        const std::string request = pair_request_body(extra);
        const std::string hello = hello_head + "\"deviceModel\":\"" + model + "\",\"futureMember\":" + c.unknown + "}";
        // Guards that the case really exceeds 13 KiB, so the bound is exercised.
        ASSERT_GE(request.size(), 13u * 1024);
        auto decoded_request = decode_pair_request(request);
        ASSERT_TRUE(decoded_request) << decoded_request.error().text;
        EXPECT_EQ(decoded_request->device_model, model);
        auto decoded_hello = decode_auth_hello(hello);
        ASSERT_TRUE(decoded_hello) << decoded_hello.error().text;
        EXPECT_EQ(decoded_hello->client_id, "phone-1");
        for (const auto* body : {&request, &hello}) {
            // Both bodies are framed under the PairRequest type and decoded with the handshake
            // limit. The frame must come back Complete with its body length intact.
            Bytes buffer = *encode_frame(MessageType::PairRequest, as_bytes(*body), nullptr);
            FrameDecode frame = try_decode_frame(buffer, kMaxHandshakeFrameLength);
            ASSERT_EQ(frame.status, FrameDecode::Status::Complete);
            EXPECT_EQ(frame.frame.body.size(), body->size());
        }
    }
}

// deviceModel is kept up to 1024 bytes and cut back to the last whole UTF-8 character. For
// example, 1023 'a' plus é (2 bytes) is 1025 bytes; cutting at 1024 would split é, so 1023 bytes
// are stored. 1022 'a' plus € (3 bytes) likewise keeps 1022.
TEST(Messages, LongDeviceModelIsKeptUpToItsLimitAndCutAtACharacter) {
    const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC";
    struct Case {
        std::string model;
        std::string stored;
    };
    const std::string a1023(1023, 'a'), a1022(1022, 'a');
    const Case cases[] = {
        {std::string(1024, 'a'), std::string(1024, 'a')},
        {std::string(5000, 'a'), std::string(1024, 'a')},
        {a1023 + e_acute, a1023},                // would end inside the character
        {a1022 + e_acute + "b", a1022 + e_acute},  // ends right after it
        {a1022 + euro, a1022},
        {"Pixel 8 \xC3\xA9", "Pixel 8 \xC3\xA9"},
    };
    for (const auto& c : cases) {
        auto request = decode_pair_request(pair_request_body("\"deviceModel\":\"" + c.model + "\","));
        ASSERT_TRUE(request) << request.error().text;
        EXPECT_EQ(request->device_model, c.stored) << c.model.size() << " bytes";
    }
}

TEST(Messages, HandshakeBoundIsTheFrameLimit) {
    // Whatever the decoders accept fits: the bound is the largest plain body.
    EXPECT_EQ(kMaxHandshakeBody, kMaxPlainBody);
    EXPECT_EQ(kMaxHandshakeFrameLength, kMaxFrameLength);
    // A PairRequest filling the bound exactly, with an unknown member, decodes.
    const std::string head = pair_request_body("\"futureMember\":\"");
    // head ends just inside the futureMember string, so head.size() is the length of everything
    // except the filler and its closing characters. Adding a filler of kMaxHandshakeBody -
    // head.size() - 2 characters and then the two characters quote and comma gives exactly
    // kMaxHandshakeBody.
    std::string body = pair_request_body("\"futureMember\":\"" + std::string(kMaxHandshakeBody - head.size() - 2, 'u') + "\",");
    ASSERT_EQ(body.size(), kMaxHandshakeBody);
    EXPECT_TRUE(decode_pair_request(body));
    Bytes header;
    // A length one past the limit, followed by a single byte 0x10 and no body. The decoder must
    // return Fatal without waiting for more input.
    put_u32_le(header, kMaxHandshakeFrameLength + 1);
    header.push_back(0x10);
    EXPECT_EQ(try_decode_frame(header, kMaxHandshakeFrameLength).status, FrameDecode::Status::Fatal)
        << "one byte over is refused from the header alone";
}

}  // namespace korvex
