#pragma once
// The korvex-remote command line read into a request, without a network or
// files: what each command is given, or one line saying what is wrong.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/endpoint.h"
#include "core/base/error.h"
#include "core/protocol/input_event.h"
#include "core/protocol/pairing_uri.h"

namespace korvex::client {

struct CliRequest {
    enum class Command { Help, Version, Info, Pair, Ping, Type, Clip, Events, Hosts, Keys, Forget };
    Command command = Command::Help;
    std::string name;  // the command word as typed

    // --host, or the HOST of info and forget, as typed: a paired host's name
    // or id, else an address.
    std::optional<std::string> host_text;
    // host_text read as an address, with --port applied; none: the most
    // recent paired host (with --port applied at run time).
    std::optional<HostPort> target;
    std::optional<std::uint16_t> port;  // --port
    std::optional<PairingUri> uri;      // pair URI
    std::string code;                   // pair --code, digits only
    std::string fingerprint;            // pair --fingerprint, as host_fingerprint writes it
    std::string text;                   // type, clip
    bool text_from_stdin = false;       // type -, clip -
    bool paste = false;             // clip --paste
    // Event commands: what to send, in order; sequence numbers are given when sent.
    std::vector<InputEvent> events;
    bool wait_sas_result = false;  // cad
    bool udp = false;
    std::optional<std::string> device_name;  // --name
    std::chrono::milliseconds timeout{5000};
};

// Arguments without the program name. Options may come before or after the
// command; "--" ends them; "-5" is a number, not an option.
Result<CliRequest> parse_command_line(std::span<const std::string> args);

std::string usage_text();

}  // namespace korvex::client
