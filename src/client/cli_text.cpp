// korvex-remote's text commands: type and clip, their text given or read
// from standard input.
#include <istream>

#include "client/cli_run.h"
#include "client/text_messages.h"
#include "core/base/utf8.h"

namespace korvex::client::cli {
namespace {

// What type - and clip - read from standard input at most.
constexpr std::size_t kMaxStdinText = std::size_t{16} << 20;

// All of standard input, up to `limit` bytes: text for type - and clip -.
Result<std::string> read_stdin_text(std::istream& in, std::size_t limit, std::string_view command) {
    std::string text;
    char buffer[16384];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit)
            return fail("standard input holds more than " + std::to_string(limit) + " bytes; " + std::string(command) +
                        " takes at most that");
    }
    if (in.bad()) return fail("cannot read standard input");
    if (!is_valid_utf8(text)) return fail("standard input is not UTF-8 text");
    return text;
}

}  // namespace

Result<std::string> command_text(const Run& run) {
    const CliRequest& request = run.request;
    std::string text = request.text;
    if (request.text_from_stdin) {
        std::size_t limit = request.command == Command::Clip ? clipboard_text_limit(request.paste) : kMaxStdinText;
        KORVEX_TRY(text, read_stdin_text(run.ctx.in, limit, request.name));
    }
    if (request.command == Command::Clip) {
        if (auto too_long = clipboard_too_long(text, request.paste); !too_long.empty()) return fail(too_long);
    }
    return text;
}

void send_text(Session& session, const std::string& text) {
    if (session.run.request.command == Command::Type) {
        // Long text goes as several messages, which the host types in order.
        for (std::string_view piece : split_text_messages(text))
            if (!session.check(session.connection.send_text(piece))) break;
    } else {
        session.check(session.connection.send_clipboard(text, session.run.request.paste));
    }
}

}  // namespace korvex::client::cli
