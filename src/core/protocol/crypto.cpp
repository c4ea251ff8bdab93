/*
 * Wraps libsodium for the protocol's keys, hashes, HKDF and ChaCha20-Poly1305, and builds the
 * protocol's key schedule on top of them. Pairing and authentication each build a transcript, feed
 * it to HKDF together with an X25519 shared secret, and derive keys from the result. SessionCrypto
 * then seals and opens frames with nonces built from a direction tag and a per-direction counter.
 * Intermediate key material is wiped with sodium_memzero before returning, and secrets are kept in
 * SecretKey so they are wiped when they go out of scope.
 */
#include "core/protocol/crypto.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "core/ports/random_source.h"

namespace korvex {

void crypto_init() {
    // sodium_init is thread-safe and idempotent; a failure leaves nothing usable.
    if (sodium_init() < 0) std::abort();
}

// Delegates straight to the injected source, so tests can supply fixed bytes.
void random_bytes(RandomSource& rng, std::span<std::uint8_t> out) { rng.fill(out); }

Key32 x25519_public(const Key32& private_key) {
    Key32 pub{};
    crypto_scalarmult_base(pub.data(), private_key.data());
    return pub;
}

X25519KeyPair x25519_keypair(RandomSource& rng) {
    X25519KeyPair pair{};
    // The private key is 32 random bytes taken as they come; the public key is derived from it by
    // base-point multiplication.
    rng.fill(pair.private_key);
    pair.public_key = x25519_public(pair.private_key);
    return pair;
}

SecretKey x25519_shared(const Key32& private_key, const Key32& peer_public) {
    SecretKey shared;
    // libsodium refuses small-order points without writing the output; keep it zero then.
    if (crypto_scalarmult(shared.data(), private_key.data(), peer_public.data()) != 0) shared.fill(0);
    return shared;
}

namespace {
// Holds the 64-byte expanded secret only for the length of one call and zeroes it when the scope
// ends.
struct Ed25519Secret {
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    ~Ed25519Secret() { sodium_memzero(sk, sizeof sk); }
};
}  // namespace

Key32 ed25519_public_key(const Key32& seed) {
    Key32 pub{};
    Ed25519Secret secret;
    // Only the public half is wanted; the secret half is produced because the call writes both.
    crypto_sign_seed_keypair(pub.data(), secret.sk, seed.data());
    return pub;
}

// Expands the seed again on every call; a SigningKey kept across calls avoids that.
Signature ed25519_sign(const Key32& seed, ByteView message) { return SigningKey(seed).sign(message); }

SigningKey::SigningKey(const Key32& seed) {
    static_assert(sizeof(expanded_) == crypto_sign_SECRETKEYBYTES);
    // Derives the public key and the 64-byte expanded secret once, so each sign only computes the
    // signature.
    crypto_sign_seed_keypair(public_.data(), expanded_.data(), seed.data());
}

Signature SigningKey::sign(ByteView message) const {
    Signature sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), expanded_.data());
    return sig;
}

bool ed25519_verify(const Key32& public_key, ByteView message, const Signature& signature) {
    // libsodium applies the strict checks: canonical S, no small-order keys.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key.data()) == 0;
}

Key32 sha256(ByteView data) {
    Key32 out{};
    crypto_hash_sha256(out.data(), data.data(), data.size());
    return out;
}

Key32 hmac_sha256(ByteView key, ByteView data) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, data.data(), data.size());
    Key32 out{};
    crypto_auth_hmacsha256_final(&state, out.data());
    // The state holds pads derived from the key, so it is zeroed before returning.
    sodium_memzero(&state, sizeof state);
    return out;
}

Bytes hkdf_sha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
    // 255 blocks of 32 bytes is HKDF's limit, and it also keeps the one-byte counter below from
    // wrapping.
    if (length > 255 * 32) std::abort();
    // Extract: an empty salt is a string of HashLen zeros.
    Key32 zero_salt{};
    Key32 prk = hmac_sha256(salt.empty() ? ByteView(zero_salt) : salt, ikm);
    Bytes okm;
    okm.reserve(length);
    Key32 block{};
    std::size_t block_len = 0;
    // Each block is HMAC(PRK, previous block || info || counter); block_len is 0 on the first
    // pass, so T(1) has no previous block. For a length of 40, counter 1 gives 32 bytes and
    // counter 2 adds 8 more.
    for (std::uint8_t counter = 1; okm.size() < length; ++counter) {
        crypto_auth_hmacsha256_state state;
        crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
        crypto_auth_hmacsha256_update(&state, block.data(), block_len);
        crypto_auth_hmacsha256_update(&state, info.data(), info.size());
        crypto_auth_hmacsha256_update(&state, &counter, 1);
        crypto_auth_hmacsha256_final(&state, block.data());
        sodium_memzero(&state, sizeof state);
        block_len = block.size();
        std::size_t take = std::min(block.size(), length - okm.size());
        // The last block is cut to what is still missing, so okm ends with exactly `length` bytes.
        okm.insert(okm.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    }
    wipe(prk);
    wipe(block);
    return okm;
}

bool ct_equal(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    // Read through a volatile so the compiler cannot turn the loop into an early exit.
    volatile std::uint8_t sink = diff;
    return sink == 0;
}

void wipe(std::span<std::uint8_t> secret) { sodium_memzero(secret.data(), secret.size()); }

void wipe_text(std::string& text) {
    // capacity() covers the short-string buffer as well as a heap one.
    sodium_memzero(text.data(), text.capacity());
    text.clear();
}

bool is_all_zero(ByteView bytes) { return sodium_is_zero(bytes.data(), bytes.size()) == 1; }

std::string host_fingerprint(const Key32& host_ed25519_public) {
    Key32 digest = sha256(host_ed25519_public);
    // Takes the first 8 bytes of the digest, which give 16 hex digits.
    return hex_lower(ByteView(digest).first(8));
}

std::optional<std::string> parse_host_fingerprint(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '-') continue;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        // A 17th digit is refused before it is appended, so overlong input fails. Separators after
        // the 16th digit are still skipped, so a trailing space or ':' is accepted.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) || digits.size() == 16) return std::nullopt;
        digits += c;
    }
    if (digits.size() != 16) return std::nullopt;
    return digits;
}

bool fingerprint_matches(const Key32& host_ed25519_public, std::string_view fingerprint) {
    // The two texts are compared as bytes; a text of another length is refused before any byte is
    // compared.
    return ct_equal(as_bytes(host_fingerprint(host_ed25519_public)), as_bytes(fingerprint));
}

SecretKey derive_store_key(const Key32& host_seed) {
    // An empty salt makes HKDF use 32 zero bytes as the salt, so the store key depends only on the
    // seed and the label.
    Bytes okm = hkdf_sha256(host_seed, {}, as_bytes("RC_PAIRED_STORE_HMAC_V1"), 32);
    SecretKey key;
    std::memcpy(key.data(), okm.data(), key.size());
    wipe(okm);
    return key;
}

ByteArray<12> make_nonce(NonceTag tag, std::uint64_t counter) {
    static constexpr char tags[4][5] = {"HTCP", "CTCP", "HUDP", "CUDP"};
    ByteArray<12> nonce{};
    // Bytes 0 to 3 hold the direction's four tag characters, bytes 4 to 11 the counter in
    // little-endian order. Counter 1 gives 01 followed by seven zero bytes, so the host and client
    // directions never share a nonce even at equal counters.
    std::memcpy(nonce.data(), tags[static_cast<int>(tag)], 4);
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    return nonce;
}

Bytes aead_seal(const Key32& key, const ByteArray<12>& nonce, ByteView aad, ByteView plaintext) {
    // The output is the plaintext length plus the 16-byte tag; an empty plaintext yields just the
    // tag.
    Bytes out(plaintext.size() + kTagSize);
    unsigned long long written = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &written, plaintext.data(), plaintext.size(), aad.data(),
                                              aad.size(), nullptr, nonce.data(), key.data());
    return out;
}

std::optional<Bytes> aead_open(const Key32& key, const ByteArray<12>& nonce, ByteView aad, ByteView sealed) {
    // Anything shorter than a tag cannot be a sealed body, which also keeps the subtraction below
    // from wrapping.
    if (sealed.size() < kTagSize) return std::nullopt;
    Bytes out(sealed.size() - kTagSize);
    unsigned long long written = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                  aad.data(), aad.size(), nonce.data(), key.data()) != 0)
        return std::nullopt;
    return out;
}

namespace {
// The AEAD's associated data: type, then the frame length field (header fields
// in that order, not in stream order).
ByteArray<5> frame_aad(std::uint8_t type, std::uint32_t length_field) {
    // The length is written little-endian after the type: a length of 0x00010000 becomes 00 00 01
    // 00.
    return {type, static_cast<std::uint8_t>(length_field), static_cast<std::uint8_t>(length_field >> 8),
            static_cast<std::uint8_t>(length_field >> 16), static_cast<std::uint8_t>(length_field >> 24)};
}
}  // namespace

std::optional<Bytes> SessionCrypto::seal_frame_body(std::uint8_t type, ByteView plaintext) {
    std::uint64_t counter = send_counter_++;
    if (plaintext.size() > kMaxSealedPlaintext) return std::nullopt;
    // The length field counts the plaintext, one byte more, and the tag; at kMaxSealedPlaintext
    // that is 65519 + 1 + 16 = 65536.
    auto length_field = static_cast<std::uint32_t>(plaintext.size() + 1 + kTagSize);
    NonceTag tag = side_ == Side::Host ? NonceTag::HostTcp : NonceTag::ClientTcp;
    return aead_seal(key_, make_nonce(tag, counter), frame_aad(type, length_field), plaintext);
}

std::optional<Bytes> SessionCrypto::open_frame_body(std::uint8_t type, std::uint32_t length_field, ByteView sealed) {
    // A length field below 17 cannot be valid, so such a frame is refused before any decryption is
    // tried.
    if (length_field < 1 + kTagSize) return std::nullopt;
    NonceTag tag = side_ == Side::Host ? NonceTag::ClientTcp : NonceTag::HostTcp;
    // Opens with the peer's tag and the next expected counter, so frames are accepted only in the
    // order they were sealed.
    auto plain = aead_open(key_, make_nonce(tag, receive_counter_), frame_aad(type, length_field), sealed);
    // A rejected frame leaves the counter where it was, so the next frame is opened with the same
    // counter.
    if (plain) ++receive_counter_;
    return plain;
}

namespace {
void append_text(Bytes& out, std::string_view text) { append(out, as_bytes(text)); }
}  // namespace

Bytes pairing_transcript(std::string_view client_id, std::string_view host_id, const Key32& client_x25519,
                         const Key32& host_x25519, const Key32& client_ed25519, const Key32& host_ed25519,
                         const Nonce16& client_nonce, const Nonce16& host_nonce) {
    Bytes x;
    // The fixed part is 10 label bytes + 4 keys × 32 + 2 nonces × 16 = 170 bytes.
    x.reserve(170 + client_id.size() + host_id.size());
    append_text(x, "RC_PAIR_V1");
    append_text(x, client_id);
    append_text(x, host_id);
    append(x, client_x25519);
    append(x, host_x25519);
    append(x, client_ed25519);
    append(x, host_ed25519);
    append(x, client_nonce);
    append(x, host_nonce);
    return x;
}

Bytes auth_transcript(std::string_view client_id, std::string_view host_id, const Key32& client_x25519,
                      const Key32& host_x25519, const Nonce16& client_nonce, const Nonce16& host_nonce) {
    Bytes t;
    // The fixed part is 10 label bytes + 2 keys × 32 + 2 nonces × 16 = 106 bytes.
    t.reserve(106 + client_id.size() + host_id.size());
    append_text(t, "RC_AUTH_V1");
    append_text(t, client_id);
    append_text(t, host_id);
    append(t, client_x25519);
    append(t, host_x25519);
    append(t, client_nonce);
    append(t, host_nonce);
    return t;
}

PairingKeys derive_pairing_keys(const Key32& shared, std::string_view code_digits, ByteView pairing_transcript) {
    // The code digits are the HKDF salt and the transcript is the info; 64 bytes come out and are
    // split into two 32-byte keys.
    Bytes okm = hkdf_sha256(shared, as_bytes(code_digits), pairing_transcript, 64);
    PairingKeys keys{};
    // Bytes 0 to 31 become the session key and bytes 32 to 63 the confirm key.
    std::memcpy(keys.session_key.data(), okm.data(), 32);
    std::memcpy(keys.confirm_key.data(), okm.data() + 32, 32);
    wipe(okm);
    return keys;
}

namespace {
// The client and host prefixes differ, so the MAC one side sends cannot be passed off as the other
// side's.
Key32 confirm_mac(const Key32& confirm_key, std::string_view prefix, ByteView transcript) {
    Bytes input;
    input.reserve(prefix.size() + transcript.size());
    append_text(input, prefix);
    append(input, transcript);
    return hmac_sha256(confirm_key, input);
}
}  // namespace

Key32 client_confirm_mac(const Key32& confirm_key, ByteView pairing_transcript) {
    return confirm_mac(confirm_key, "CLIENT_CONFIRM", pairing_transcript);
}

Key32 host_confirm_mac(const Key32& confirm_key, ByteView pairing_transcript) {
    return confirm_mac(confirm_key, "HOST_CONFIRM", pairing_transcript);
}

SecretKey derive_auth_session_key(const Key32& shared, const Nonce16& client_nonce, const Nonce16& host_nonce,
                                  ByteView auth_transcript) {
    ByteArray<32> salt{};
    // The 32-byte salt is the client nonce in bytes 0 to 15 and the host nonce in bytes 16 to 31.
    std::memcpy(salt.data(), client_nonce.data(), 16);
    std::memcpy(salt.data() + 16, host_nonce.data(), 16);
    Bytes okm = hkdf_sha256(shared, salt, auth_transcript, 32);
    SecretKey key;
    std::memcpy(key.data(), okm.data(), 32);
    wipe(okm);
    return key;
}

}  // namespace korvex
