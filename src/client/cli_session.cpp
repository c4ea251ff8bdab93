// The session of korvex-remote's ping, type, clip and event commands:
// connect, authenticate, send, make sure the host handled it all, and keep
// the sequence numbers used.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>

#include "client/cli_run.h"
#include "core/base/terminal_text.h"

namespace korvex::client::cli {
namespace {

// Times one ping on the steady clock and prints the round trip. On failure, session.check keeps
// the problem and nothing is printed.
void ping(Session& session, const KnownHost& host) {
    Connection& connection = session.connection;
    auto started = std::chrono::steady_clock::now();
    auto pong = connection.ping(unix_micros());
    if (!session.check(status_of(pong))) return;
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    char ms[32];
    // The time is printed with two decimals, so a round trip of 3.4567 ms prints as "3.46".
    std::snprintf(ms, sizeof ms, "%.2f", took.count());
    session.run.ctx.out << "Pong from " << terminal_text(host.name) << " ("
                        << format_host_port(connection.remote_address(), connection.remote_port()) << ") in " << ms
                        << " ms\n";
}

}  // namespace

// The text is read and checked before any file or network step, so a bad standard input fails
// without connecting. Each step returns at its first failure.
int run_session_command(Run& run) {
    const CliRequest& request = run.request;
    auto text = command_text(run);
    if (!text) return run.failed(text.error().text);
    auto known = load_known_hosts(run.ctx.fs, run.dir);
    if (!known) return run.failed(known.error().text);
    auto target = session_target(request, *known);
    if (!target) return run.failed(target.error().text);
    auto identity = load_or_create_client_identity(run.ctx.fs, run.ctx.rng, run.dir);
    if (!identity) return run.failed(identity.error().text);

    Connection connection(run.ctx.rng);
    if (auto ok = connection.connect(target->host, target->port, request.timeout); !ok)
        return run.connection_failed(connection, ok.error(), *target);
    // Gives authenticate the key pinned at pairing for whatever host id the host claims. An id
    // that is not in known yields none, and authenticate refuses it as not paired.
    HostKeyLookup lookup = [&](std::string_view host_id) -> std::optional<Key32> {
        if (const KnownHost* h = known->find(host_id)) return h->ed25519_public;
        return std::nullopt;
    };
    // Without --name the host keeps the name given at pairing.
    auto auth = connection.authenticate(*identity, lookup, request.device_name.value_or(""));
    // Authentication failing is reported through connection_failed, which also describes a
    // time-out in words.
    if (!auth) return run.connection_failed(connection, auth.error(), *target);

    // authenticate succeeds only after the lookup found auth->host_id in known, so find returns a
    // host here. Its name, endpoint and UDP port are refreshed from this session.
    KnownHost& host = *known->find(auth->host_id);
    host.name = auth->host_name;
    host.endpoint = format_host_port(*target);
    host.udp_port = auth->udp_port;
    // The counter's start comes from the current time and the host's stored last_seq, so numbers
    // sent in an earlier run are not reused.
    SequenceCounter seq(SequenceCounter::start_value(unix_micros(), host.last_seq));
    Session session{run, connection, *target, seq, {}};

    // Only send_events can set a non-zero result here. ping and send_text report failures only
    // through session.problem.
    int result = kExitOk;
    if (request.command == Command::Ping)
        ping(session, host);
    else if (request.command == Command::Type || request.command == Command::Clip)
        send_text(session, *text);
    else
        result = send_events(session);
    // A last round trip: the host has handled everything before the connection closes.
    if (session.problem.empty() && request.command != Command::Ping)
        session.check(status_of(connection.ping(unix_micros())));

    // max keeps the stored value from going down. The hosts file is saved even when the session
    // failed, so numbers that were already used are remembered.
    host.last_seq = std::max(host.last_seq, seq.last_used());
    // A failed save is only a warning. The command's own outcome still decides the exit code.
    if (auto saved = save_known_hosts(run.ctx.fs, run.dir, *known); !saved)
        run.ctx.err << "korvex-remote: warning: " << saved.error().text << '\n';
    // A session problem overrides result, so an event failure after the save still exits with
    // kExitFailed.
    if (!session.problem.empty()) return run.failed(session.problem);
    return result;
}

}  // namespace korvex::client::cli
