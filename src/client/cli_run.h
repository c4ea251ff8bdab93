#pragma once
// What the korvex-remote command groups share once a request is parsed: the
// exit codes, the request being run, the host it speaks to, and the session
// the input and text commands send through. The groups: cli_hosts.cpp
// (pairing and the paired hosts), cli_input.cpp (input events, key names),
// cli_text.cpp (type and clip), cli_session.cpp (the session around them).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/cli.h"
#include "client/config.h"
#include "client/connection.h"
#include "client/sequence.h"

namespace korvex::client::cli {

using Command = CliRequest::Command;
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::uint64_t unix_micros();
std::uint64_t unix_seconds();
std::string fingerprint_of(const Key32& key);

// What run_cli needs beyond the context, loaded once.
struct Run {
    CliContext& ctx;
    const CliRequest& request;
    std::string dir;

    int failed(const std::string& text);
    // What a failed step of `connection` with `target` means; a time-out in words.
    std::string failure_text(const Connection& connection, const Error& error, const HostPort& target) const;
    int connection_failed(const Connection& connection, const Error& error, const HostPort& target);
};

// Which paired host `text` names: by id, else by name; none when it names
// none (it is then an address).
Result<const KnownHost*> paired_host_named(const KnownHosts& known, std::string_view text);

// --host (a paired host's name or id, else an address), --port alone (the
// default host on that port), or the most recently paired host.
Result<HostPort> session_target(const CliRequest& request, const KnownHosts& known);

template <typename T>
Status status_of(const Result<T>& result) {
    if (result) return {};
    return std::unexpected(result.error());
}

// An authenticated connection to the paired host; its steps stop at the
// first failure, which is kept in words.
struct Session {
    Run& run;
    Connection& connection;
    const HostPort& target;
    SequenceCounter& seq;
    std::string problem;

    // Whether `status` is a success; the first failure is kept.
    bool check(const Status& status);
};

// Pairing and the paired hosts.
int run_hosts(Run& run);
int run_forget(Run& run);
int run_info(Run& run);
int run_pair(Run& run);

// Input events and key names.
int run_keys(Run& run);
// Sends the request's events, and prints the host's Ctrl+Alt+Del answer when
// asked to: kExitFailed when the host refused it.
int send_events(Session& session);

// The text of type and clip, from standard input for "-", checked against
// what one clipboard message holds.
Result<std::string> command_text(const Run& run);
void send_text(Session& session, const std::string& text);

// Ping, type, clip and the event commands, each in one session.
int run_session_command(Run& run);

}  // namespace korvex::client::cli
