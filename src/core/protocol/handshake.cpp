/*
 * Runs one connection's handshake as a small state machine held in HandshakeState. A received
 * frame is decoded first, then prepare_handshake_step does an AuthResponse's signature check and
 * key agreement, handle_handshake_frame takes the step against the shared HostCore (pairing code,
 * failure count, paired store, event queue), and finish_handshake_step creates the host's
 * ephemeral key, nonce and signature for a PairResponse or AuthChallenge. With no handshake under
 * way, the host accepts a host-information query, a PairRequest or an AuthHello; after that it
 * accepts only the matching PairConfirm or AuthResponse, and any other frame closes the
 * connection. The outcome tells the caller which frames to send, plain or sealed, and whether a
 * session is now established.
 */
#include "core/protocol/handshake.h"

#include <optional>
#include <utility>

#include "core/protocol/messages.h"
#include "core/ports/random_source.h"
#include "core/reach/ip_address.h"

namespace korvex {
namespace {

using Kind = HandshakeOutcome::Kind;

// Kind defaults to Close and both frame lists are empty, so the connection ends with no reply.
HandshakeOutcome close() { return {}; }

// One plain frame under the given kind; used for errors, host information and PairComplete.
HandshakeOutcome reply(Kind kind, MessageType type, std::string body) {
    HandshakeOutcome out;
    out.kind = kind;
    out.plain.push_back({type, std::move(body)});
    return out;
}

HandshakeOutcome pair_error(std::string_view reason) {
    return reply(Kind::ReplyAndClose, MessageType::PairError, encode_reason(reason));
}

HandshakeOutcome auth_error_unpaired() {
    return reply(Kind::ReplyAndClose, MessageType::AuthError, encode_reason(reason::kUnpaired));
}

// Answers the empty PairRequest and then closes; the fingerprint is computed from the host's
// public key on each call.
HandshakeOutcome host_info(const HandshakeContext& ctx) {
    HostInfo info;
    info.host_id = ctx.identity.host_id;
    info.name = std::string(ctx.host_name);
    info.fp = host_fingerprint(ctx.host_key.public_key());
    info.udp_port = ctx.udp_port;
    info.os = std::string(ctx.os_type);
    return reply(Kind::ReplyAndClose, MessageType::HostInfo, encode_json(info));
}

Nonce16 fresh_nonce(RandomSource& rng) {
    Nonce16 nonce{};
    rng.fill(nonce);
    return nonce;
}

// X covers both ids, both X25519 keys, both Ed25519 keys and both nonces. It needs host_ephemeral
// and host_nonce, so it is only meaningful after make_pair_response has filled them.
Bytes pairing_transcript_of(const PendingPairing& pending, const HandshakeContext& ctx) {
    return pairing_transcript(pending.client_id, ctx.identity.host_id, pending.client_x25519,
                              pending.host_ephemeral.public_key, pending.client_ed25519, ctx.host_key.public_key(),
                              pending.client_nonce, pending.host_nonce);
}

// True when the store holds a key for client_id and it differs from `key`.
bool stored_key_differs(const PairedStore& store, std::string_view client_id, const Key32& key) {
    const PairedClientRecord* record = find_client(store, std::string(client_id));
    if (record == nullptr) return false;
    auto stored = hex_decode_exact<32>(record->ed25519_public_key_hex);
    // A stored key that does not decode as 32 bytes of hex also counts as different; no record
    // counts as not different.
    return !stored || !ct_equal(*stored, key);
}

HandshakeOutcome on_pair_request(HandshakeState& state, PairRequest&& request, HostCore& core) {
    // Pairing needs an open code and fewer than kMaxPairingFailures failed tries. Otherwise the
    // client gets a PairError and the connection closes.
    if (!core.pairing.code || core.pairing.failed_attempts >= kMaxPairingFailures)
        return pair_error(reason::kNoActiveCode);

    // The state was emptied by handle_handshake_frame, so this installs the pending pairing that
    // the next step's PairConfirm looks for.
    PendingPairing& pending = state.emplace<PendingPairing>();
    pending.client_id = std::move(request.client_id);
    pending.device_name = std::move(request.device_name);
    pending.device_model = std::move(request.device_model);
    pending.client_x25519 = request.client_x25519;
    pending.client_ed25519 = request.client_ed25519;
    pending.client_nonce = request.client_nonce;
    // The key pair and the signature are made after the lock: a stranger's
    // requests while a code is open must not hold up every client's input.
    // The code is checked again, under the lock, by the PairConfirm.
    HandshakeOutcome out;
    // Continue with no frames yet: finish_handshake_step sees pair_response_pending and adds the
    // PairResponse.
    out.kind = Kind::Continue;
    out.pair_response_pending = true;
    return out;
}

void make_pair_response(PendingPairing& pending, HandshakeOutcome& outcome, const HandshakeContext& ctx) {
    // A fresh ephemeral key and nonce for each pairing, kept in pending so the PairConfirm step
    // derives the same shared secret and transcript.
    pending.host_ephemeral = x25519_keypair(ctx.rng);
    pending.host_nonce = fresh_nonce(ctx.rng);

    PairResponse response;
    response.host_id = ctx.identity.host_id;
    response.host_name = std::string(ctx.host_name);
    response.host_x25519 = pending.host_ephemeral.public_key;
    response.host_ed25519 = ctx.host_key.public_key();
    response.host_nonce = pending.host_nonce;
    response.lan_endpoints = ctx.lan_endpoints;
    response.tailscale_endpoints = ctx.tailscale_endpoints;
    response.device_type = std::string(ctx.device_type);
    response.os_type = std::string(ctx.os_type);
    // X is complete here: signing it now lets the client check the host
    // (against the key of the pairing URI) before it reveals its MAC, which
    // an impostor could otherwise take away to try every code offline.
    response.host_sig = ctx.host_key.sign(pairing_transcript_of(pending, ctx));
    outcome.plain.push_back({MessageType::PairResponse, encode_json(response)});
}

HandshakeOutcome on_pair_confirm(const PendingPairing& pending, const PairConfirm& confirm, HostCore& core,
                                 const HandshakeContext& ctx, std::string_view peer_ip) {
    // The code may have been cleared since the PairRequest, for instance by another device's
    // successful pairing.
    if (!core.pairing.code) return pair_error(reason::kNoActiveCode);

    SecretKey shared = x25519_shared(pending.host_ephemeral.private_key, pending.client_x25519);
    // X25519 gives all zeros for certain low-order public keys. Such a key counts as a failed
    // attempt and derives nothing.
    if (is_all_zero(shared)) {
        record_pairing_failure(core);
        return pair_error(reason::kInvalidCode);
    }
    Bytes x = pairing_transcript_of(pending, ctx);
    // The code enters the key derivation, so a wrong code yields a different confirm key and the
    // client's MAC does not match.
    PairingKeys keys = derive_pairing_keys(shared, *core.pairing.code, x);
    // Both checks always run, so the reply takes the same time whichever fails.
    Key32 expected_mac = client_confirm_mac(keys.confirm_key, x);
    // A missing MAC or signature makes its check false, and the reply is the same kInvalidCode
    // whichever check fails.
    bool mac_ok = confirm.client_mac && ct_equal(*confirm.client_mac, expected_mac);
    bool sig_ok = confirm.client_sig && ed25519_verify(pending.client_ed25519, x, *confirm.client_sig);
    if (!(mac_ok && sig_ok)) {
        record_pairing_failure(core);
        return pair_error(reason::kInvalidCode);
    }

    // Cleared before the save, so the code cannot pair a second device, even when the save below
    // fails.
    clear_pairing_code(core);
    // Read before upsert_client overwrites the record; previous is copied for the rollback below
    // for the same reason.
    const bool replaced_key = stored_key_differs(core.store, pending.client_id, pending.client_ed25519);
    std::optional<PairedClientRecord> previous;
    if (const PairedClientRecord* stored = find_client(core.store, pending.client_id)) previous = *stored;
    // The current time fills both time fields of the new or replacing record.
    PairedClientRecord record{pending.client_id,
                              pending.device_name,
                              pending.device_model,
                              hex_lower(pending.client_ed25519),
                              ctx.now_unix,
                              ctx.now_unix,
                              plain_ip_text(peer_ip)};
    upsert_client(core.store, std::move(record));
    if (Status saved = ctx.store_saver.save_now(core.store); !saved) {
        // Not half-made: memory goes back to what the disk holds, so the
        // device cannot authenticate until a restart, no later save writes
        // it after all, and a device paired before keeps its key and its
        // sessions. The faces say why.
        if (previous)
            upsert_client(core.store, std::move(*previous));
        else
            erase_client_records(core.store, pending.client_id);
        core.queue(HostEvent::Kind::PairingNotSaved, pending.device_name, saved.error().text);
        return pair_error(reason::kInternalError);
    }
    core.queue(HostEvent::Kind::DevicePaired, pending.device_name);
    core.queue(HostEvent::Kind::PairedListChanged);

    // The host answers with its own MAC over X under the confirm key and its long-term signature
    // over X.
    PairComplete complete{host_confirm_mac(keys.confirm_key, x), ctx.host_key.sign(x), ctx.udp_port};
    HandshakeOutcome out = reply(Kind::Established, MessageType::PairComplete, encode_json(complete));
    // These let the caller register the session. replaced_key tells it to end the sessions opened
    // with the old key.
    out.client_id = pending.client_id;
    out.display_name = pending.device_name;
    out.session_key = keys.session_key;
    out.replaced_key = replaced_key;
    return out;
}

HandshakeOutcome on_auth_hello(HandshakeState& state, AuthHello&& hello, HostCore& core) {
    const PairedClientRecord* record = find_client(core.store, hello.client_id);
    if (record == nullptr) return auth_error_unpaired();
    auto client_key = hex_decode_exact<32>(record->ed25519_public_key_hex);
    // A record whose stored key does not decode is treated as unpaired.
    if (!client_key) return auth_error_unpaired();

    PendingAuth& pending = state.emplace<PendingAuth>();
    pending.client_id = std::move(hello.client_id);
    // An empty device name in the hello falls back to the name stored at pairing.
    pending.display_name = hello.device_name.empty() ? record->device_name : std::move(hello.device_name);
    pending.client_x25519 = hello.client_x25519;
    // The key comes from the store, not from the hello, so only the paired device's signature can
    // pass in prepare_handshake_step.
    pending.client_ed25519 = *client_key;
    pending.client_nonce = hello.client_nonce;
    HandshakeOutcome out;
    out.kind = Kind::Continue;
    out.challenge_pending = true;
    return out;
}

HandshakeOutcome on_auth_response(const PendingAuth& pending, const HandshakePrework& prework, HostCore& core,
                                  const HandshakeContext& ctx, std::string_view peer_ip) {
    // A bad signature ends the connection with no error frame.
    if (!prework.signature_ok) return close();
    PairedClientRecord* record = find_client(core.store, pending.client_id);
    if (record == nullptr) return auth_error_unpaired();
    // A re-pairing since AuthHello replaced the key this handshake checked:
    // the old key no longer opens a session. The session is registered in
    // this same locked step, so the check also holds at registration.
    if (stored_key_differs(core.store, pending.client_id, pending.client_ed25519)) return auth_error_unpaired();
    // No session key means the shared secret was all zero; the connection closes.
    if (!prework.session_key) return close();

    // record points into the store, so these assignments update it in place before save_soon.
    record->last_seen_unix = ctx.now_unix;
    record->last_remote_ip = plain_ip_text(peer_ip);
    // Written behind the lock; a failed refresh does not stop the session.
    ctx.store_saver.save_soon(core.store);

    HandshakeOutcome out;
    out.kind = Kind::Established;
    // AuthOk goes into the encrypted list, so it is sealed under the new session key, unlike the
    // plain handshake replies.
    out.encrypted.push_back({MessageType::AuthOk, std::string(kAuthOkBody)});
    out.client_id = pending.client_id;
    out.display_name = pending.display_name;
    out.session_key = *prework.session_key;
    return out;
}

}  // namespace

HandshakeMessage decode_handshake_frame(std::uint8_t type, ByteView body) {
    // The decoders check the hex fields and the id and name lengths.
    auto decoded = [](auto result) -> HandshakeMessage {
        if (!result) return UndecodableFrame{};
        return std::move(*result);
    };
    const std::string_view text = as_text(body);
    switch (static_cast<MessageType>(type)) {
        case MessageType::PairRequest:
            // An empty PairRequest body asks for host information instead of starting a pairing.
            if (body.empty()) return HostInfoQuery{};
            return decoded(decode_pair_request(text));
        case MessageType::PairConfirm:
            return decoded(decode_pair_confirm(text));
        case MessageType::AuthHello:
            return decoded(decode_auth_hello(text));
        case MessageType::AuthResponse:
            return decoded(decode_auth_response(text));
        // Frame types other than these four handshake requests are undecodable here.
        default:
            return UndecodableFrame{};
    }
}

HandshakePrework prepare_handshake_step(const HandshakeState& state, const HandshakeMessage& message) {
    HandshakePrework prework;
    const auto* response = std::get_if<AuthResponse>(&message);
    const auto* pending = std::get_if<PendingAuth>(&state);
    // Only an AuthResponse arriving in PendingAuth needs prework. For any other step the defaults
    // come back and are not read.
    if (response == nullptr || pending == nullptr) return prework;
    // The transcript was set by finish_handshake_step after the AuthHello, so the client must have
    // signed exactly what the host put in its challenge.
    prework.signature_ok = ed25519_verify(pending->client_ed25519, pending->transcript, response->client_sig);
    if (!prework.signature_ok) return prework;
    SecretKey shared = x25519_shared(pending->host_ephemeral.private_key, pending->client_x25519);
    // An all-zero secret leaves session_key empty, which on_auth_response turns into a close.
    if (is_all_zero(shared)) return prework;
    prework.session_key =
        derive_auth_session_key(shared, pending->client_nonce, pending->host_nonce, pending->transcript);
    return prework;
}

HandshakeOutcome handle_handshake_frame(HandshakeState& state, HandshakeMessage&& message,
                                        const HandshakePrework& prework, HostCore& core, const HandshakeContext& ctx,
                                        std::string_view peer_ip) {
    // The state is taken out for the step; only a Continue puts one back.
    HandshakeState taken = std::exchange(state, std::monostate{});
    const bool idle = std::holds_alternative<std::monostate>(taken);
    // HostInfoQuery, PairRequest and AuthHello are accepted only while idle, that is, with no
    // handshake under way.
    if (std::holds_alternative<HostInfoQuery>(message)) return idle ? host_info(ctx) : close();
    if (auto* request = std::get_if<PairRequest>(&message))
        return idle ? on_pair_request(state, std::move(*request), core) : close();
    if (auto* hello = std::get_if<AuthHello>(&message)) return idle ? on_auth_hello(state, std::move(*hello), core) : close();
    if (auto* confirm = std::get_if<PairConfirm>(&message)) {
        if (auto* pending = std::get_if<PendingPairing>(&taken)) return on_pair_confirm(*pending, *confirm, core, ctx, peer_ip);
        return close();
    }
    if (std::holds_alternative<AuthResponse>(message)) {
        if (auto* pending = std::get_if<PendingAuth>(&taken)) return on_auth_response(*pending, prework, core, ctx, peer_ip);
        return close();
    }
    // UndecodableFrame ends up here.
    return close();
}

void finish_handshake_step(HandshakeState& state, HandshakeOutcome& outcome, const HandshakeContext& ctx) {
    // At most one flag is set, and only by on_pair_request or on_auth_hello, each right after
    // emplacing the alternative that std::get reads here.
    if (outcome.pair_response_pending) {
        outcome.pair_response_pending = false;
        make_pair_response(std::get<PendingPairing>(state), outcome, ctx);
        return;
    }
    if (!outcome.challenge_pending) return;
    outcome.challenge_pending = false;
    PendingAuth& pending = std::get<PendingAuth>(state);
    pending.host_ephemeral = x25519_keypair(ctx.rng);
    pending.host_nonce = fresh_nonce(ctx.rng);
    // Created after the lock. The transcript stays in pending for the prepare_handshake_step of
    // the AuthResponse.
    pending.transcript = auth_transcript(pending.client_id, ctx.identity.host_id, pending.client_x25519,
                                         pending.host_ephemeral.public_key, pending.client_nonce, pending.host_nonce);

    AuthChallenge challenge;
    challenge.host_id = ctx.identity.host_id;
    challenge.host_name = std::string(ctx.host_name);
    challenge.host_x25519 = pending.host_ephemeral.public_key;
    challenge.host_nonce = pending.host_nonce;
    // The host signs the same transcript the client must sign in its AuthResponse.
    challenge.host_sig = ctx.host_key.sign(pending.transcript);
    challenge.udp_port = ctx.udp_port;
    challenge.os_type = std::string(ctx.os_type);
    challenge.lan_endpoints = ctx.lan_endpoints;
    challenge.tailscale_endpoints = ctx.tailscale_endpoints;
    challenge.device_type = std::string(ctx.device_type);
    outcome.plain.push_back({MessageType::AuthChallenge, encode_json(challenge)});
}

HandshakeOutcome handle_handshake_frame(HandshakeState& state, HandshakeMessage&& message, HostCore& core,
                                        const HandshakeContext& ctx, std::string_view peer_ip) {
    // Runs prework, step and finish in order, with no locking of its own.
    const HandshakePrework prework = prepare_handshake_step(state, message);
    HandshakeOutcome outcome = handle_handshake_frame(state, std::move(message), prework, core, ctx, peer_ip);
    finish_handshake_step(state, outcome, ctx);
    return outcome;
}

HandshakeOutcome handle_handshake_frame(HandshakeState& state, std::uint8_t type, ByteView body, HostCore& core,
                                        const HandshakeContext& ctx, std::string_view peer_ip) {
    return handle_handshake_frame(state, decode_handshake_frame(type, body), core, ctx, peer_ip);
}

}  // namespace korvex
