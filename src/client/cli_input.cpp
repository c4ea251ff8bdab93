// korvex-remote's input commands: the events of key, move, click, scroll,
// media, edit, shortcut, lock, cad and release, and the key names.
#include <optional>
#include <ostream>

#include "client/cli_run.h"
#include "client/datagram_sender.h"
#include "core/base/json.h"
#include "core/base/terminal_text.h"
#include "core/input/vocabulary.h"
#include "core/protocol/datagram.h"

namespace korvex::client::cli {
namespace {

// ok becomes true only when the reply's code is "sas_ok"; any malformed reply leaves it false. The
// text returned is the message when the host sent a non-empty one, otherwise the code itself.
std::string sas_reply_text(std::string_view body, bool& ok) {
    ok = false;
    auto record = JsonRecord::parse(body, {"code", "message"});
    if (!record) return "the host's Ctrl+Alt+Del reply is malformed";
    auto code = record->string("code");
    auto message = record->optional_string("message");
    if (!code) return "the host's Ctrl+Alt+Del reply is malformed";
    ok = *code == "sas_ok";
    return message && !message->empty() ? *message : *code;
}

}  // namespace

// Prints each key name with its label, for use with the key command.
int run_keys(Run& run) {
    for (const auto& row : key_vocabulary()) run.ctx.out << row.name << "  (" << row.label << ")\n";
    return kExitOk;
}

// With --udp, each event goes through a DatagramSender and asks the host to acknowledge it. If the
// sender cannot be opened, the problem is recorded and the loop sends nothing. Each event gets the
// next sequence number, and sending stops at the first recorded problem. For cad, the host's reply
// goes to standard output on success, or to standard error with exit status 1.
int send_events(Session& session) {
    const CliRequest& request = session.run.request;
    Connection& connection = session.connection;
    int result = kExitOk;
    std::optional<DatagramSender> sender;
    if (request.udp) {
        auto opened = DatagramSender::open(connection);
        if (session.check(status_of(opened))) sender.emplace(std::move(*opened));
    }
    for (InputEvent event : request.events) {
        if (!session.problem.empty()) break;
        event.seq = session.seq.next();
        if (sender) {
            event.flags |= kDatagramAckRequested;
            session.check(sender->send(event));
        } else {
            session.check(connection.send_event(event));
        }
    }
    if (session.problem.empty() && request.wait_sas_result) {
        auto reply = connection.receive(MessageType::SasResult, request.timeout);
        if (session.check(status_of(reply))) {
            bool ok = false;
            std::string message = sas_reply_text(reply->text(), ok);
            (ok ? session.run.ctx.out : session.run.ctx.err) << terminal_text(message) << '\n';
            if (!ok) result = kExitFailed;
        }
    }
    return result;
}

}  // namespace korvex::client::cli
