/*
 * Runs the korvex-remote command line: it parses the arguments, answers help and version itself,
 * and hands every other command to its run function through a Run that holds the context, the
 * request and the client config directory. Helpers pick a session's target from the paired hosts
 * or the request, and turn failures into text, giving a timeout the request's own limit. Each
 * command's exit code passes through written, which flushes the output and turns a failed write
 * into a failure.
 */
#include "client/cli.h"

#include <chrono>
#include <cstdio>
#include <ostream>

#include "client/cli_run.h"
#include "client/config.h"
#include "core/base/terminal_text.h"
#include "core/state/host_core.h"
#include "korvex_version.h"
#include "core/ports/environment.h"
#include "core/ports/file_system.h"

namespace korvex::client {
namespace cli {
namespace {

// "5 s", "0.25 s".
std::string seconds_text(std::chrono::milliseconds ms) {
    char text[32];
    // %g drops trailing zeros, so 5000 ms gives "5 s" and 250 ms gives "0.25 s".
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

Result<HostPort> endpoint_of(const KnownHost& host, std::optional<std::uint16_t> port) {
    // A paired host without a stored address fails with a hint to give --host; a given port
    // replaces the stored one.
    if (host.endpoint.empty()) return fail("no address is known for " + terminal_text(host.name) + ": give --host ADDRESS");
    KORVEX_TRY(HostPort hp, parse_host_port(host.endpoint));
    if (port) hp.port = *port;
    return hp;
}

}  // namespace

std::uint64_t unix_micros() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    // A clock set before the epoch gives a negative count, which becomes 0 rather than wrapping in
    // the unsigned cast.
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

std::uint64_t unix_seconds() { return unix_micros() / 1000000; }

std::string fingerprint_of(const Key32& key) { return host_fingerprint(key); }

int Run::failed(const std::string& text) {
    ctx.err << "korvex-remote: " << text << '\n';
    return kExitFailed;
}

std::string Run::failure_text(const Connection& connection, const Error& error, const HostPort& target) const {
    // Only a timeout gets its own wording, naming the target and the waited time; any other
    // failure keeps the error's text.
    if (connection.last_failure() != Failure::TimedOut) return error.text;
    return format_host_port(target) + " did not answer within " + seconds_text(request.timeout) +
           "; is the host running? --timeout waits longer";
}

int Run::connection_failed(const Connection& connection, const Error& error, const HostPort& target) {
    return failed(failure_text(connection, error, target));
}

bool Session::check(const Status& status) {
    // Only the first failure is kept, so a later failed step does not hide the cause.
    if (!status && problem.empty()) problem = run.failure_text(connection, status.error(), target);
    return status.has_value();
}

Result<const KnownHost*> paired_host_named(const KnownHosts& known, std::string_view text) {
    auto matches = known.named(text);
    // No match is not an error: null lets the caller try the text as an address. Two or more
    // matches fail, listing each id.
    if (matches.empty()) return nullptr;
    if (matches.size() > 1) {
        std::string ids;
        for (const KnownHost* h : matches) ids += (ids.empty() ? "" : ", ") + terminal_text(h->host_id);
        return fail(std::to_string(matches.size()) + " paired hosts are named \"" + terminal_text(text) +
                    "\": give the id instead (" + ids + ")");
    }
    return matches.front();
}

Result<HostPort> session_target(const CliRequest& request, const KnownHosts& known) {
    // A paired host named by the text wins, then the parsed address; without either, or without
    // text, the most recent paired host is used.
    if (request.host_text) {
        KORVEX_TRY(const KnownHost* paired, paired_host_named(known, *request.host_text));
        if (paired) return endpoint_of(*paired, request.port);
        if (request.target) return *request.target;
    }
    const KnownHost* recent = known.most_recent();
    if (!recent) return fail("no host is paired yet: run \"korvex-remote pair URI\" first, or give --host");
    return endpoint_of(*recent, request.port);
}

}  // namespace cli

using namespace cli;

namespace {

// Output that did not reach its file (a full disk, a closed pipe) is a failure.
int written(CliContext& ctx, int code) {
    ctx.out.flush();
    if (ctx.out) return code;
    ctx.err << "korvex-remote: cannot write the output\n";
    // A failed write turns success into kExitFailed but keeps any failure code already chosen.
    return code == kExitOk ? kExitFailed : code;
}

}  // namespace

int run_cli(std::span<const std::string> args, CliContext& ctx) {
    auto request = parse_command_line(args);
    if (!request) {
        ctx.err << "korvex-remote: " << request.error().text << "\nTry \"korvex-remote --help\".\n";
        return kExitUsage;
    }
    if (request->command == Command::Help) {
        // A bare invocation gets short usage on the error stream and the usage code; an asked-for
        // help prints the full text.
        if (args.empty()) {
            ctx.err << "Usage: korvex-remote COMMAND [ARGUMENTS] [OPTIONS]\nTry \"korvex-remote --help\".\n";
            return kExitUsage;
        }
        ctx.out << usage_text();
        return written(ctx, kExitOk);
    }
    if (request->command == Command::Version) {
        ctx.out << "korvex-remote " << kVersion << '\n';
        return written(ctx, kExitOk);
    }
    // Built only after help and version, which need no config directory.
    cli::Run run{ctx, *request, client_config_dir(ctx.env, ctx.fs.separator())};
    switch (request->command) {
        case Command::Hosts:
            return written(ctx, run_hosts(run));
        case Command::Keys:
            return written(ctx, run_keys(run));
        case Command::Info:
            return written(ctx, run_info(run));
        case Command::Pair:
            return written(ctx, run_pair(run));
        case Command::Forget:
            return written(ctx, run_forget(run));
        // Every remaining command needs a connection to a host.
        default:
            return written(ctx, run_session_command(run));
    }
}

}  // namespace korvex::client
