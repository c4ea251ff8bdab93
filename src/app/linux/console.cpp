/*
 * Console reads command lines and turns each into a call on HostControl, printing replies through
 * print, which takes out_mutex_ because on_event arrives on runtime threads. The pairing state
 * (pairing_open_, offer_number_, closing_) is guarded by pairing_mutex_; every path that opens,
 * withdraws or ends a code bumps offer_number_ and notifies pairing_changed_, so the headless
 * timer thread can tell whether its own offer is still current. The destructor sets closing_ and
 * joins that thread, so it ends before the members it uses are destroyed.
 */
#include "console.h"

#include <istream>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/pad/commands.h"
#include "core/protocol/pairing_offer_text.h"
#include "core/protocol/qr_grid.h"
#include "core/base/terminal_text.h"
#include "korvex_version.h"

namespace korvex::posix {

Console::Console(host::HostControl& control, std::ostream& out, std::function<std::string()> input_sink,
                 const OsTerms& terms)
    : control_(control), out_(out), input_sink_(std::move(input_sink)), terms_(terms) {}

// closing_ is set under the lock before the notify, so the timer either sees it in its predicate
// or is woken by the notify; the join comes last because the thread uses `this`.
Console::~Console() {
    {
        std::lock_guard lock(pairing_mutex_);
        closing_ = true;
    }
    pairing_changed_.notify_all();
    if (pairing_timer_.joinable()) pairing_timer_.join();
}

// The lock keeps lines from event threads and the command loop from interleaving; std::endl
// flushes each line, so a script reading the output sees it at once.
void Console::print(const std::string& text) {
    std::lock_guard lock(out_mutex_);
    out_ << text << std::endl;
}

std::string Console::gamepad_line() const {
    const host::PadStatus pad = control_.status().pad;
    return gamepad_status_line(pad.output, pad.probe, pad.preset, terms_);
}

std::string Console::status_line() const {
    const host::HostStatus s = control_.status();
    // With no sink, or a sink giving an empty string, the status has no Input line.
    const std::string input = input_sink_ ? input_sink_() : std::string();
    const std::string state =
        s.controller ? "Status: Controlled by " + terminal_text(*s.controller) : "Status: Ready";
    return "Korvex \u2014 " + s.host_name + "\n" + "LAN: " + s.lan_text + " \u00b7 Tailscale: " + s.tailscale_text +
           "\n" + state + "\n" + gamepad_status_line(s.pad.output, s.pad.probe, s.pad.preset, terms_) +
           (input.empty() ? "" : "\nInput: " + input) + "\nVersion: " + std::string(kVersion);
}

namespace {
constexpr const char* kCommands =
    "Commands: status | pair | devices | remove N | preset N or NAME | output virtual|mapping | exit";

// The words of `line` after the command.
std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The text after the command word, trimmed.
std::string rest_of(const std::string& line) {
    // Skips leading blanks, passes the command word, skips blanks again, and trims trailing
    // spaces, tabs and CR: "  preset  Racing Wheel \r" gives "Racing Wheel".
    std::size_t start = line.find_first_not_of(" \t");
    start = start == std::string::npos ? line.size() : line.find_first_of(" \t", start);
    // The command word alone, with nothing after it, gives an empty string.
    if (start == std::string::npos) return {};
    std::size_t first = line.find_first_not_of(" \t", start);
    if (first == std::string::npos) return {};
    std::size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}
}  // namespace

void Console::help() { print(kCommands); }

// The text is built outside the lock, and the QR block is added only when encode_qr_grid yields a
// grid. `number` receives the incremented counter, so this offer is current until a later change
// bumps it again.
std::string Console::open_offer(std::uint64_t& number) {
    const host::PairingOffer offer = control_.pairing_offer(control_.start_pairing());
    std::ostringstream text;
    text << "Pairing code: " << offer.code_groups << '\n';
    text << offer.fingerprint_line << " (type it with the code when pairing without the QR code)\n";
    text << "Pairing URI: " << offer.uri << '\n';
    if (auto grid = encode_qr_grid(offer.uri)) text << render_qr_text(*grid);
    {
        std::lock_guard lock(pairing_mutex_);
        pairing_open_ = true;
        number = ++offer_number_;
    }
    return text.str();
}

// The interactive code stays open until Enter, another pair, or a pairing event closes it, so the
// offer number is not kept.
void Console::pair() {
    std::uint64_t number = 0;
    print(open_offer(number) + "Press Enter to withdraw the code.");
}

void Console::pair_headless(std::chrono::steady_clock::duration limit, const OfferDelivery& deliver) {
    std::uint64_t number = 0;
    auto delivered = deliver(open_offer(number));
    // A failed delivery withdraws the code at once and prints only the error.
    if (!delivered) {
        withdraw_if_open();
        print(delivered.error().text);
        return;
    }
    // Truncated to whole minutes, so a 90-second limit is shown as 1.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    print(*delivered + "The code stays open until a device uses it, for at most " + std::to_string(minutes) +
          " minutes.");
    // The wait returns true early when the console is closing or offer_number_ has moved past this
    // offer, and false when the limit passes with this offer still current; only then, and only if
    // a code is still open, is it withdrawn.
    pairing_timer_ = std::thread([this, number, limit] {
        std::unique_lock lock(pairing_mutex_);
        const bool ended = pairing_changed_.wait_for(lock, limit, [&] { return closing_ || offer_number_ != number; });
        if (ended || !pairing_open_) return;
        pairing_open_ = false;
        // The lock is released first, so neither the host call nor print runs under
        // pairing_mutex_.
        lock.unlock();
        control_.withdraw_pairing();
        print("Pairing code withdrawn: no device used it in time.");
    });
}

// Does nothing when no code is open; otherwise it bumps the number so a waiting timer for that
// offer stops without withdrawing a second time.
void Console::withdraw_if_open() {
    {
        std::lock_guard lock(pairing_mutex_);
        if (!pairing_open_) return;
        pairing_open_ = false;
        ++offer_number_;
    }
    pairing_changed_.notify_all();
    control_.withdraw_pairing();
    print("Pairing code withdrawn.");
}

// Numbers start at 1 and follow the status order, the same numbering remove N takes.
void Console::devices() {
    const host::HostStatus s = control_.status();
    if (s.devices.empty()) {
        print("No Paired Devices");
        return;
    }
    std::string out;
    int index = 1;
    for (const auto& device : s.devices) {
        if (!out.empty()) out += '\n';
        out += std::to_string(index++) + ". " + terminal_text(device.name) + " (" +
               (device.online ? "Online" : "Offline") + ")";
    }
    print(out);
}

void Console::remove(const std::string& arguments) {
    const auto words = words_of(arguments);
    const host::HostStatus s = control_.status();
    std::size_t index = 0;
    // At most nine digits, so stoul cannot overflow, and the index refers to the device list as it
    // stands at this command.
    bool number = words.size() == 1 && !words[0].empty() && words[0].size() <= 9 &&
                  words[0].find_first_not_of("0123456789") == std::string::npos;
    if (number) index = std::stoul(words[0]);
    if (!number) {
        print("Usage: remove N, with one number from the list \"devices\" shows.");
        return;
    }
    // 0 and numbers past the end are rejected, so index - 1 below is always a valid position.
    if (index == 0 || index > s.devices.size()) {
        print("No device number " + words[0] + ". Type \"devices\" to list them.");
        return;
    }
    if (Status removed = control_.remove_device(s.devices[index - 1].client_id); !removed) {
        print(removed.error().text);
        return;
    }
    print("Device removed.");
}

// The gamepad line is printed even when saving failed, so it shows the state the host actually
// holds.
void Console::preset(const std::string& arguments) {
    auto chosen = parse_preset_argument(arguments);
    if (!chosen) {
        print("Unknown preset \"" + terminal_text(arguments) + "\". Presets: " + preset_choices_text() + ".");
        return;
    }
    if (Status saved = control_.choose_preset(*chosen); !saved)
        print("The gamepad mapping could not be saved: " + saved.error().text);
    print(gamepad_line());
}

void Console::output(const std::string& arguments) {
    auto chosen = parse_pad_output_argument(arguments);
    if (!chosen) {
        print("Unknown output \"" + terminal_text(arguments) + "\". Use \"virtual\" or \"mapping\".");
        return;
    }
    // As in the tray, where the item is disabled without the driver.
    if (const host::PadStatus pad = control_.status().pad;
        *chosen == PadOutputMode::VirtualController && !pad.virtual_pad_plugged) {
        const std::string reason = pad.probe == PadProbeResult::NoBus
                                       ? std::string(terms_.no_virtual_pad)
                                       : "it " + std::string(pad_absence_reason(pad.probe, terms_)) + " at start-up";
        print("No virtual controller here (" + reason +
              ", see docs/GAMEPAD.md); the keyboard / mouse mapping stays in use.");
        return;
    }
    if (Status saved = control_.choose_pad_output(*chosen); !saved)
        print("The gamepad mapping could not be saved: " + saved.error().text);
    print(gamepad_line());
}

// The three pairing-ending events close the code and bump the number, which wakes a headless timer
// so it returns without withdrawing; a paired-list change prints nothing.
void Console::on_event(const HostEvent& event) {
    const std::string name = terminal_text(event.text);
    switch (event.kind) {
        case HostEvent::Kind::DevicePaired: {
            {
                std::lock_guard lock(pairing_mutex_);
                pairing_open_ = false;
                ++offer_number_;
            }
            pairing_changed_.notify_all();
            print("Paired with " + name + ".");
            break;
        }
        case HostEvent::Kind::PairingCodeRetired: {
            {
                std::lock_guard lock(pairing_mutex_);
                pairing_open_ = false;
                ++offer_number_;
            }
            pairing_changed_.notify_all();
            print("Pairing code withdrawn after too many wrong attempts.");
            break;
        }
        case HostEvent::Kind::PairingNotSaved: {
            {
                std::lock_guard lock(pairing_mutex_);
                pairing_open_ = false;
                ++offer_number_;
            }
            pairing_changed_.notify_all();
            print(pairing_not_saved_text(name, terminal_text(event.detail)));
            break;
        }
        // Each change is told: a line held back could leave "connected"
        // as the last word on a device that has gone.
        case HostEvent::Kind::DeviceConnected:
            print(name + " connected.");
            break;
        case HostEvent::Kind::DeviceDisconnected:
            print(name + " disconnected.");
            break;
        case HostEvent::Kind::Notice:
            print(terminal_text(event.text));
            break;
        case HostEvent::Kind::PairedListChanged: break;
    }
}

// The prompt is written under out_mutex_ so it cannot land in the middle of an event's line.
bool Console::run(std::istream& in, bool terminal) {
    print(status_line());
    help();
    std::string line;
    for (;;) {
        if (terminal) {
            std::lock_guard lock(out_mutex_);
            out_ << "korvex> " << std::flush;
        }
        // End of input or a read error ends the loop, and run returns false.
        if (!std::getline(in, line)) break;
        const auto words = words_of(line);
        // Enter, or a new code, withdraws the open one; nothing else does.
        if (words.empty()) {
            withdraw_if_open();
            continue;
        }
        const std::string& command = words[0];
        const std::string arguments = rest_of(line);
        if (command == "exit" || command == "quit") return true;
        if (command == "status") print(status_line());
        else if (command == "pair") {
            // Any open code is withdrawn before a new one opens, so only one code is open at a
            // time.
            withdraw_if_open();
            pair();
        } else if (command == "devices") devices();
        else if (command == "remove") remove(arguments);
        else if (command == "help") help();
        else if (command == "preset") preset(arguments);
        else if (command == "output") output(arguments);
        else print("Unknown command \"" + terminal_text(command) + "\". " + kCommands);
    }
    // At a terminal an empty line follows, so the shell's prompt does not continue the last
    // "korvex> " prompt.
    if (terminal) print("");
    return false;
}

}  // namespace korvex::posix
