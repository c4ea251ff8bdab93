/*
 * Checks the protocol's cryptographic layer in two parts. The first is the standard primitives
 * (X25519, Ed25519, HKDF-SHA256, HMAC-SHA256 and the AEAD), checked against fixed known-answer
 * vectors. The second is the constructions built on them: the 16-digit host fingerprint and its
 * typed form, the pairing and authentication transcripts, the pairing, authentication and store
 * key derivations, the per-direction frame counters kept by SessionCrypto, and the 12-byte nonce
 * layout. Every test runs after crypto_init through the fixture. Keys are either fixed hex
 * literals or bytes drawn from the deterministic test random source.
 */
#include "core/protocol/crypto.h"

#include <gtest/gtest.h>

#include <cctype>

#include "support/fakes.h"

namespace korvex {
namespace {

// Dereferences the decoded optional directly, so it is meant only for the well-formed hex literals
// in these tests.
Bytes hex(std::string_view text) { return *hex_decode(text); }

template <std::size_t N>
ByteArray<N> arr(std::string_view text) {
    // Unlike hex, the text must decode to exactly N bytes, which turns key, nonce and signature
    // literals into fixed-size arrays.
    return *hex_decode_exact<N>(text);
}

// Inclusive at both ends, so range_bytes(0x00, 0x0c) gives the 13 bytes 0..12 and
// range_bytes(0xf0, 0xf9) gives 10 bytes.
Bytes range_bytes(int from, int to_inclusive) {
    Bytes out;
    for (int i = from; i <= to_inclusive; ++i) out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

class CryptoTest : public ::testing::Test {
protected:
    // Runs before each test because every primitive below is called without further setup.
    void SetUp() override { crypto_init(); }
};

// Each public key must match its private key, and both directions of the exchange must give one
// shared value.
TEST_F(CryptoTest, X25519MatchesRfc7748DiffieHellman) {
    auto alice = arr<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    auto bob = arr<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    EXPECT_EQ(hex_lower(x25519_public(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex_lower(x25519_public(bob)), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hex_lower(x25519_shared(alice, x25519_public(bob))), shared);
    EXPECT_EQ(hex_lower(x25519_shared(bob, x25519_public(alice))), shared);
}

// A peer key of all zeros, or of u = 1, yields an all-zero shared secret rather than an error; the
// handshake tests send such a key and expect a wrong-code outcome.
TEST_F(CryptoTest, X25519WithSmallOrderPeerGivesAllZero) {
    auto priv = arr<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    Key32 zero_point{};
    Key32 one_point{};
    one_point[0] = 1;
    EXPECT_EQ(x25519_shared(priv, zero_point), Key32{});
    EXPECT_EQ(x25519_shared(priv, one_point), Key32{});
}

// The source started at 7 gives byte 0 = 7 and byte 31 = 7 + 31 = 38. So the stored private key
// holds the drawn bytes as they are, and the public key is recomputed from it.
TEST_F(CryptoTest, KeypairUsesTheRandomSource) {
    test::CountingRandom rng(7);
    auto pair = x25519_keypair(rng);
    EXPECT_EQ(pair.private_key[0], 7);
    EXPECT_EQ(pair.private_key[31], 38);
    EXPECT_EQ(pair.public_key, x25519_public(pair.private_key));
}

struct Ed25519Case {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
};

// For each case the seed must give the listed public key and the deterministic signature. Then a
// one-bit change in the signature, and a message with one extra zero byte, must each fail
// verification.
TEST_F(CryptoTest, Ed25519MatchesRfc8032Tests1To3) {
    const Ed25519Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.public_key);
        auto seed = arr<32>(c.secret);
        Bytes message = hex(c.message);
        EXPECT_EQ(hex_lower(ed25519_public_key(seed)), c.public_key);
        Signature sig = ed25519_sign(seed, message);
        EXPECT_EQ(hex_lower(sig), c.signature);
        EXPECT_TRUE(ed25519_verify(arr<32>(c.public_key), message, sig));
        // Flips one bit inside the first half of the signature, so verification must fail.
        sig[5] ^= 1;
        EXPECT_FALSE(ed25519_verify(arr<32>(c.public_key), message, sig));
        Bytes longer = message;
        longer.push_back(0);
        // Uses a fresh copy of the listed signature, since sig was altered above, so only the
        // extra byte causes the failure.
        EXPECT_FALSE(ed25519_verify(arr<32>(c.public_key), longer, arr<64>(c.signature)));
    }
}

struct HkdfCase {
    Bytes ikm, salt, info;
    std::size_t length;
    const char* okm;
};

TEST_F(CryptoTest, HkdfMatchesRfc5869A1ToA3) {
    const HkdfCase cases[] = {
        {Bytes(22, 0x0b), range_bytes(0x00, 0x0c), range_bytes(0xf0, 0xf9), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range_bytes(0x00, 0x4f), range_bytes(0x60, 0xaf), range_bytes(0xb0, 0xff), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
         "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b), {}, {}, 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(hex_lower(hkdf_sha256(c.ikm, c.salt, c.info, c.length)), c.okm);
    }
    // 8160 is 255 × 32, the largest output HKDF-SHA256 can give, so the limit itself must still be
    // accepted.
    EXPECT_EQ(hkdf_sha256(Bytes(22, 0x0b), {}, {}, 8160).size(), 8160u);
}

TEST_F(CryptoTest, HmacMatchesRfc4231Cases1And2) {
    EXPECT_EQ(hex_lower(hmac_sha256(Bytes(20, 0x0b), as_bytes("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(hex_lower(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// The sealed output is the ciphertext followed by the 16-byte tag, and opening must give back the
// plaintext.
TEST_F(CryptoTest, AeadMatchesRfc8439Section282) {
    auto key = arr<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    auto nonce = arr<12>("070000004041424344454647");
    Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
    std::string_view plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
        "it.";
    Bytes sealed = aead_seal(key, nonce, aad, as_bytes(plaintext));
    EXPECT_EQ(hex_lower(sealed),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
              "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
              "86cec64b6116"
              "1ae10b594f09e26a7e902ecbd0600691");
    auto opened = aead_open(key, nonce, aad, sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(as_text(*opened), plaintext);
    // The last byte belongs to the tag, so the altered input must fail to open.
    sealed.back() ^= 1;
    EXPECT_FALSE(aead_open(key, nonce, aad, sealed));
}

// Inputs of different lengths compare unequal instead of being compared over the shorter length,
// two empty inputs compare equal, and case matters byte for byte.
TEST_F(CryptoTest, CtEqual) {
    EXPECT_TRUE(ct_equal(as_bytes("abc"), as_bytes("abc")));
    EXPECT_TRUE(ct_equal({}, {}));
    EXPECT_FALSE(ct_equal(as_bytes("abc"), as_bytes("abd")));
    EXPECT_FALSE(ct_equal(as_bytes("abc"), as_bytes("abcd")));
    EXPECT_FALSE(ct_equal(as_bytes("ABC"), as_bytes("abc")));
}

TEST_F(CryptoTest, FingerprintIsSixteenLowerHexDigitsAndAvalanches) {
    auto pub = arr<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    std::string fp = host_fingerprint(pub);
    // The fingerprint is the first 16 hex digits of SHA-256 over the public key, that is, 8 bytes
    // of the hash.
    EXPECT_EQ(fp, hex_lower(sha256(pub)).substr(0, 16));
    EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto other = pub;
    // Flips the top bit of the last key byte; the digest must change broadly, not only near the
    // end.
    other[31] ^= 0x80;
    std::string fp2 = host_fingerprint(other);
    int same = 0;
    for (std::size_t i = 0; i < 16; ++i) same += fp[i] == fp2[i];
    // For unrelated digests each of the 16 positions matches by chance about once in 16, so fewer
    // than 8 matches leaves a wide margin and still catches a fingerprint that ignores the changed
    // byte.
    EXPECT_LT(same, 8);
}

// The fingerprint as a person types it back: what the host shows, in either
// case, grouped or not; anything else is no fingerprint.
TEST_F(CryptoTest, TypedFingerprintReadsBackToTheShownForm) {
    auto pub = arr<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const std::string fp = host_fingerprint(pub);
    const std::string upper = [&] {
        std::string u = fp;
        // The cast to unsigned char keeps toupper defined for every char value.
        for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    }();
    // Four groups of four digits, separated by a space, a dash and a colon: 16 digits plus 3
    // separators.
    const std::string grouped = fp.substr(0, 4) + " " + fp.substr(4, 4) + "-" + fp.substr(8, 4) + ":" + fp.substr(12);
    struct Case {
        std::string text;
        bool valid;
    };
    // Accepted: exact, upper case, grouped, and padded with spaces. Refused: 15 or 17 digits, a
    // non-hex digit, a dot as separator, empty text, and a full 64-digit hash.
    const Case cases[] = {
        {fp, true},
        {upper, true},
        {grouped, true},
        {" " + fp + " ", true},
        {fp.substr(0, 15), false},
        {fp + "0", false},
        {fp.substr(0, 15) + "g", false},
        {fp.substr(0, 8) + "." + fp.substr(8), false},
        {"", false},
        {std::string(64, 'a'), false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_host_fingerprint(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!parsed) continue;
        // Every accepted input must normalise to the lower-case form that host_fingerprint shows.
        EXPECT_EQ(*parsed, fp) << c.text;
        EXPECT_TRUE(fingerprint_matches(pub, *parsed)) << c.text;
    }
    auto other = pub;
    other[0] ^= 1;
    // A one-bit change in the key must not match the stored fingerprint.
    EXPECT_FALSE(fingerprint_matches(other, fp));
    EXPECT_FALSE(fingerprint_matches(pub, upper)) << "matched against the shown form only";
}

TEST_F(CryptoTest, TranscriptLayoutsAndLengths) {
    Key32 a{}, b{}, c{}, d{};
    a.fill(1), b.fill(2), c.fill(3), d.fill(4);
    Nonce16 n1{}, n2{};
    n1.fill(5), n2.fill(6);
    // The layout is the 10-byte label, both ids as raw text, four 32-byte keys, then two 16-byte
    // nonces: 10 + 128 + 32 = 170 bytes plus the 12 id bytes, 182 in all.
    Bytes x = pairing_transcript("client", "host-1", a, b, c, d, n1, n2);
    EXPECT_EQ(x.size(), 170u + 6 + 6);
    EXPECT_EQ(as_text(ByteView(x).first(22)), "RC_PAIR_V1clienthost-1");
    // a starts at 22, b at 54, c at 86, d at 118, n1 at 150, and n2 fills the last 16 bytes.
    EXPECT_EQ(x[22], 1);
    EXPECT_EQ(x[22 + 32], 2);
    EXPECT_EQ(x[22 + 64], 3);
    EXPECT_EQ(x[22 + 96], 4);
    EXPECT_EQ(x[22 + 128], 5);
    EXPECT_EQ(x.back(), 6);
    // The authentication transcript carries two keys instead of four: 10 + 64 + 32 = 106 bytes
    // plus the ids, so n1 starts at 22 + 64.
    Bytes t = auth_transcript("client", "host-1", a, b, n1, n2);
    EXPECT_EQ(t.size(), 106u + 12);
    EXPECT_EQ(as_text(ByteView(t).first(10)), "RC_AUTH_V1");
    EXPECT_EQ(t[22 + 64], 5);
    // No length prefixes: the id split is not part of the transcript.
    EXPECT_EQ(auth_transcript("ab", "c", a, b, n1, n2), auth_transcript("a", "bc", a, b, n1, n2));
}

TEST_F(CryptoTest, PairingKeysAgreeAndDependOnEveryCodeDigit) {
    test::CountingRandom rng(1);
    auto host = x25519_keypair(rng);
    auto client = x25519_keypair(rng);
    // Each side combines its own private key with the other's public key; both results must be the
    // same.
    Key32 shared_host = x25519_shared(host.private_key, client.public_key);
    Key32 shared_client = x25519_shared(client.private_key, host.public_key);
    Bytes x = test::bytes_of("transcript");
    auto h = derive_pairing_keys(shared_host, "012345", x);
    auto c = derive_pairing_keys(shared_client, "012345", x);
    EXPECT_EQ(h.session_key, c.session_key);
    EXPECT_EQ(h.confirm_key, c.confirm_key);
    // Changing only the last code digit must change both derived keys, so that digit feeds the
    // derivation.
    auto other = derive_pairing_keys(shared_host, "012346", x);
    EXPECT_NE(other.session_key, h.session_key);
    EXPECT_NE(other.confirm_key, h.confirm_key);
    // The two confirmation MACs over one transcript differ, so one side's MAC cannot be sent back
    // as the other's.
    EXPECT_NE(client_confirm_mac(h.confirm_key, x), host_confirm_mac(h.confirm_key, x));
    // The host MAC is HMAC under the confirm key over the label followed directly by the
    // transcript, with no separator.
    EXPECT_EQ(hex_lower(host_confirm_mac(h.confirm_key, x)),
              hex_lower(hmac_sha256(h.confirm_key, as_bytes("HOST_CONFIRMtranscript"))));
}

TEST_F(CryptoTest, AuthSessionKeyUsesBothNoncesAsSalt) {
    Key32 shared{};
    shared.fill(9);
    Nonce16 cn{}, hn{};
    cn.fill(1), hn.fill(2);
    Bytes t = test::bytes_of("T");
    // The expected salt is the 16 client nonce bytes followed by the 16 host nonce bytes; the info
    // is the transcript and the output is 32 bytes.
    Bytes salt(16, 1);
    salt.insert(salt.end(), 16, 2);
    Key32 key = derive_auth_session_key(shared, cn, hn, t);
    EXPECT_EQ(Bytes(key.begin(), key.end()), hkdf_sha256(shared, salt, t, 32));
    // Swapping the nonces changes the salt and therefore the key, so their order is part of the
    // contract.
    EXPECT_NE(derive_auth_session_key(shared, hn, cn, t), key);
}

TEST_F(CryptoTest, StoreKeyIsHkdfOfTheSeed) {
    Key32 seed{};
    seed.fill(0x42);
    Key32 key = derive_store_key(seed);
    // Empty salt, a fixed label as info, and 32 bytes of output.
    EXPECT_EQ(Bytes(key.begin(), key.end()), hkdf_sha256(seed, {}, as_bytes("RC_PAIRED_STORE_HMAC_V1"), 32));
}

TEST_F(CryptoTest, FrameCountersAndDirections) {
    Key32 key{};
    key.fill(3);
    // Both sides share one key; the side picks the direction, so frames sealed by the host open on
    // the client.
    SessionCrypto host(key, Side::Host);
    SessionCrypto client(key, Side::Client);
    // The first sealed frame uses counter 0 and moves the send counter to 1.
    auto first = host.seal_frame_body(0x31, as_bytes("{}"));
    ASSERT_TRUE(first);
    EXPECT_EQ(host.send_counter(), 1u);
    // A refused oversize frame still consumes its counter value.
    EXPECT_FALSE(host.seal_frame_body(0x31, Bytes(kMaxSealedPlaintext + 1)));
    EXPECT_EQ(host.send_counter(), 2u);
    // Sealed with counter 2, because the refused frame used up 1.
    auto third = host.seal_frame_body(0x31, as_bytes("{}"));
    // 19 is the frame length field: one type byte, two body bytes and the 16-byte tag.
    ASSERT_TRUE(client.open_frame_body(0x31, 19, *first));
    EXPECT_FALSE(client.open_frame_body(0x31, 19, *third));  // client expects counter 1
    EXPECT_EQ(client.receive_counter(), 1u);
    // kMaxSealedPlaintext itself is still accepted; only one byte more is refused.
    EXPECT_TRUE(host.seal_frame_body(0x31, Bytes(kMaxSealedPlaintext)));

    // The body is 8 bytes, so its length field is 1 + 8 + 16 = 25.
    auto from_client = client.seal_frame_body(0x30, as_bytes("{\"ts\":1}"));
    ASSERT_TRUE(from_client);
    EXPECT_FALSE(host.open_frame_body(0x31, 25, *from_client));  // type is authenticated
    EXPECT_FALSE(host.open_frame_body(0x30, 26, *from_client));  // so is the length field
    // 16 is too short even for the type byte plus the tag.
    EXPECT_FALSE(host.open_frame_body(0x30, 16, *from_client));
    EXPECT_TRUE(host.open_frame_body(0x30, 25, *from_client));
    EXPECT_FALSE(host.open_frame_body(0x30, 25, *from_client));  // replay: the counter moved on
    // Failed opens leave the receive counter alone; only the one successful open advanced it.
    EXPECT_EQ(host.receive_counter(), 1u);
}

TEST_F(CryptoTest, NonceLayout) {
    // A 4-byte direction tag, then the 8-byte counter in little-endian order; 0x0102 therefore
    // shows as 02 01 followed by zero bytes.
    EXPECT_EQ(hex_lower(make_nonce(NonceTag::HostTcp, 0)), "4854435000000000" "00000000");
    EXPECT_EQ(hex_lower(make_nonce(NonceTag::ClientUdp, 0x0102)), "4355445002010000" "00000000");
}

}  // namespace
}  // namespace korvex
