// korvex-remote's pairing and paired-host commands: pair, info, hosts, forget.
#include <asio/ip/host_name.hpp>
#include <ostream>

#include "client/cli_run.h"
#include "client/config.h"
#include "client/connection.h"
#include "core/base/json.h"
#include "core/base/terminal_text.h"
#include "core/state/host_core.h"
#include "core/ports/random_source.h"

namespace korvex::client::cli {
namespace {

// Sent to the host as the device model on every pairing. It stays the same whatever device name is
// chosen.
constexpr std::string_view kDeviceModel = "korvex-remote";

// Uses this machine's network host name as the device name. It falls back to "korvex-remote" when
// the lookup fails or gives an empty name, and cuts the name to 256 bytes, the same limit --name
// has.
std::string default_device_name() {
    std::error_code ec;
    std::string name = asio::ip::host_name(ec);
    if (ec || name.empty()) return "korvex-remote";
    return name.size() > 256 ? name.substr(0, 256) : name;
}

}  // namespace

// Works only on the local list of paired hosts and never contacts the host. paired_host_named
// reports a failed lookup as an error and a host it cannot find as null, and the two cases give
// different messages.
int run_forget(Run& run) {
    auto known = load_known_hosts(run.ctx.fs, run.dir);
    if (!known) return run.failed(known.error().text);
    auto paired = paired_host_named(*known, *run.request.host_text);
    if (!paired) return run.failed(paired.error().text);
    if (!*paired)
        return run.failed("no paired host has the name or id \"" + terminal_text(*run.request.host_text) +
                          "\" (korvex-remote hosts lists them)");
    // Copied before forget changes the list, because the pointer goes into that list and the
    // message below still needs the name and id.
    const KnownHost host = **paired;
    known->forget(host.host_id);
    if (auto saved = save_known_hosts(run.ctx.fs, run.dir, *known); !saved) return run.failed(saved.error().text);
    run.ctx.out << "Forgot " << terminal_text(host.name) << " (id " << terminal_text(host.host_id)
                << "). The host still lists this device until it is removed there.\n";
    return kExitOk;
}

// Prints the most recently added host first by walking the list from its end. The last entry is
// the default: with hosts at indexes 0, 1 and 2, index 2 is printed first and marked "(default)".
// An empty endpoint is printed as "-".
int run_hosts(Run& run) {
    auto known = load_known_hosts(run.ctx.fs, run.dir);
    if (!known) return run.failed(known.error().text);
    if (known->hosts.empty()) {
        run.ctx.out << "No paired hosts.\n";
        return kExitOk;
    }
    // The "i-- > 0" form tests the index before decrementing it, so the unsigned index never wraps
    // below zero.
    for (std::size_t i = known->hosts.size(); i-- > 0;) {
        const KnownHost& h = known->hosts[i];
        run.ctx.out << terminal_text(h.name) << "  " << (h.endpoint.empty() ? "-" : h.endpoint) << "  fingerprint "
                    << fingerprint_of(h.ed25519_public) << "  id " << terminal_text(h.host_id)
                    << (i + 1 == known->hosts.size() ? "  (default)" : "") << '\n';
    }
    return kExitOk;
}

// Reports what the host says about itself, then compares that with the stored record. A host id
// with no record prints "no", a matching key prints "yes", and a different key prints both
// fingerprints together with the way to recover.
int run_info(Run& run) {
    auto known = load_known_hosts(run.ctx.fs, run.dir);
    if (!known) return run.failed(known.error().text);
    auto target = session_target(run.request, *known);
    if (!target) return run.failed(target.error().text);
    Connection connection(run.ctx.rng);
    if (auto ok = connection.connect(target->host, target->port, run.request.timeout); !ok)
        return run.connection_failed(connection, ok.error(), *target);
    auto info = connection.host_info();
    if (!info) return run.connection_failed(connection, info.error(), *target);
    std::ostream& out = run.ctx.out;
    out << "Host:          " << terminal_text(info->name) << '\n'
        << "Id:            " << terminal_text(info->host_id) << '\n'
        << "OS:            " << terminal_text(info->os) << '\n'
        << "Fingerprint:   " << terminal_text(info->fp) << '\n'
        << "Datagram port: " << info->udp_port << '\n';
    // Looked up by the id the host reports, not by the text the user gave, so a host reached by
    // its address is still recognized.
    const KnownHost* paired = known->find(info->host_id);
    if (!paired) {
        out << "Paired:        no\n";
    } else if (fingerprint_matches(paired->ed25519_public, info->fp)) {
        out << "Paired:        yes\n";
    } else {
        out << "Paired:        the key differs from the one paired (fingerprint "
            << fingerprint_of(paired->ed25519_public) << "): if the host was reinstalled, forget it and pair again\n";
    }
    return kExitOk;
}

namespace {

// The host answers a wrong code with invalid_code alone, and retires its code
// after the fifth; whether that happened is told by a PairRequest alone,
// which costs no try: the host answers no_active_code once the code is gone.
std::string wrong_code_text(Run& run, const HostPort& host) {
    const std::string wrong = reason_text(reason::kInvalidCode);
    const std::string tries = std::to_string(kMaxPairingFailures);
    Connection probe(run.ctx.rng);
    PairRequest request;
    // The probe uses the device name "code check", a client id from new_client_identity and random
    // key and nonce bytes, not this device's loaded identity.
    request.client_id = new_client_identity(run.ctx.rng).client_id;
    request.device_name = "code check";
    run.ctx.rng.fill(request.client_x25519);
    run.ctx.rng.fill(request.client_ed25519);
    run.ctx.rng.fill(request.client_nonce);
    // When the probe cannot connect or send, the text falls back to saying how many tries the host
    // allows, without claiming whether the code is still open.
    if (!probe.connect(host.host, host.port, run.request.timeout) ||
        !probe.send_frame(MessageType::PairRequest, as_bytes(encode_json(request)), false))
        return wrong + "; the host retires its code after " + tries + " wrong tries";
    auto answer = probe.receive(run.request.timeout);
    if (!answer && probe.last_reason() == reason::kNoActiveCode)
        return wrong + ". That was the last try: after " + tries +
               " wrong codes the host retired the code. Start pairing on the host again (\"pair\" in the Linux "
               "host's console) for a new code";
    if (answer && answer->message_type() == MessageType::PairResponse)
        return wrong + "; the code is still open, but the host retires it after " + tries + " wrong tries in all";
    return wrong + "; the host retires its code after " + tries + " wrong tries";
}

}  // namespace

// Loads the paired hosts and this device's identity, which is created if it does not exist yet,
// then builds the list of addresses to try. It connects to the first address that answers and
// pairs there. On success it records the host, saves the list and pings once over the new session.
int run_pair(Run& run) {
    const CliRequest& request = run.request;
    auto known = load_known_hosts(run.ctx.fs, run.dir);
    if (!known) return run.failed(known.error().text);
    auto identity = load_or_create_client_identity(run.ctx.fs, run.ctx.rng, run.dir);
    if (!identity) return run.failed(identity.error().text);

    std::vector<HostPort> candidates;
    HostKeyCheck check;
    // Set only on the typed-code path; on the URI path, the URI's whole key is set instead further
    // down.
    check.fingerprint = request.fingerprint;
    // A host paired before keeps the key pinned then.
    check.pinned = [&known = *known](std::string_view host_id) -> std::optional<Key32> {
        if (const KnownHost* host = known.find(host_id)) return host->ed25519_public;
        return std::nullopt;
    };
    std::string code = request.code;
    // An explicit host becomes the only address tried; the URI's own addresses are then ignored,
    // but its key and code are still used.
    if (request.host_text) {
        auto target = session_target(request, *known);
        if (!target) return run.failed(target.error().text);
        candidates.push_back(*target);
    }
    if (request.uri) {
        // A URI's code replaces the --code value, which the parser never sets together with a URI.
        check.key = request.uri->pk;
        code = request.uri->code;
        if (candidates.empty()) {
            // Tries the LAN address before the ts one, and skips any address that is empty or does
            // not parse.
            for (const std::string* endpoint : {&request.uri->lan, &request.uri->ts}) {
                if (endpoint->empty()) continue;
                auto hp = parse_host_port(*endpoint);
                if (hp) candidates.push_back(*hp);
            }
            if (candidates.empty()) return run.failed("the pairing URI names no address: give --host");
        }
    }

    Connection connection(run.ctx.rng);
    std::optional<HostPort> used;
    std::string errors;
    // Stops at the first address that connects. Each failure is collected in order, joined as
    // "first; second", and reported only when no address works.
    for (const HostPort& candidate : candidates) {
        auto ok = connection.connect(candidate.host, candidate.port, request.timeout);
        if (ok) {
            used = candidate;
            break;
        }
        errors += (errors.empty() ? "" : "; ") + run.failure_text(connection, ok.error(), candidate);
    }
    if (!used) return run.failed(errors);

    // value_or evaluates its argument first, so the host name lookup runs even when --name is
    // given.
    std::string device_name = request.device_name.value_or(default_device_name());
    auto paired = connection.pair(*identity, code, device_name, kDeviceModel, check);
    if (!paired) {
        // A wrong code gets a separate check on a new connection, so the message can say whether
        // the host has retired its code.
        if (connection.last_failure() == Failure::Reason && connection.last_reason() == reason::kInvalidCode)
            return run.failed(wrong_code_text(run, *used));
        return run.connection_failed(connection, paired.error(), *used);
    }

    KnownHost host;
    host.host_id = paired->host_id;
    host.name = paired->host_name;
    host.ed25519_public = paired->host_ed25519;
    host.endpoint = format_host_port(*used);
    host.udp_port = paired->udp_port;
    host.paired_at_unix = unix_seconds();
    // When this host id was paired before, its stored last_seq carries over to the new record
    // instead of starting again.
    if (const KnownHost* before = known->find(host.host_id)) host.last_seq = before->last_seq;
    known->remember(host);
    auto saved = save_known_hosts(run.ctx.fs, run.dir, *known);

    // The success line is printed before the save result is checked, so a failed save prints it
    // and then fails with exit status 1.
    run.ctx.out << "Paired with " << terminal_text(host.name) << " at " << host.endpoint << " as \"" << device_name << "\".\n";
    if (!saved) return run.failed("paired, but the host could not be remembered: " + saved.error().text);
    // The session the pairing opened proves the keys agree on both sides.
    if (auto pong = connection.ping(unix_micros()); !pong)
        return run.failed("paired, but the first message on the new session failed: " + pong.error().text);
    return kExitOk;
}

}  // namespace korvex::client::cli
