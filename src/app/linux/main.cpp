// The Linux host: the shared start-up, a console instead of the tray.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "console.h"
#include "core/state/data_files.h"
#include "host_options.h"
#include "offer_output.h"
#include "korvex_version.h"
#include "host/host.h"
#include "core/ports/environment.h"
#include "core/ports/host_os.h"
#include "platform/os_host_platform.h"
#include "platform/linux/data_dir_lock.h"
#include "platform/linux/linux_host_platform.h"

namespace {
using namespace std::chrono_literals;
// How long a code opened by --pair stays open when no device uses it.
constexpr auto kHeadlessPairingTime = 5min;
}  // namespace

int main(int argc, char** argv) {
    using namespace korvex;
    auto options = posix::parse_host_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!options) {
        std::cerr << "korvex-host: " << options.error().text << "\nTry \"korvex-host --help\"." << std::endl;
        return 2;
    }
    if (options->help) {
        std::cout << posix::host_usage();
        return 0;
    }
    if (options->version) {
        std::cout << "korvex-host " << kVersion << std::endl;
        return 0;
    }
    // Where --pair's offer goes is settled before anything starts: a file
    // that cannot be created stops the host here.
    const posix::OfferOutput offer_output =
        posix::choose_offer_output(::isatty(STDOUT_FILENO) == 1, options->pair_file.has_value());
    std::optional<posix::OfferFile> offer_file;
    if (options->pair && offer_output == posix::OfferOutput::File) {
        auto created = posix::OfferFile::create(*options->pair_file);
        if (!created) {
            std::cerr << "korvex-host: " << created.error().text << std::endl;
            return 1;
        }
        offer_file.emplace(std::move(*created));
    }
    // The folder given on the command line wins over the environment's.
    if (options->data_dir) ::setenv("RC_DATA_DIR", options->data_dir->c_str(), 1);

    std::signal(SIGPIPE, SIG_IGN);
    // SIGINT and SIGTERM are taken by one thread of our own, so every other
    // thread (runtime included) never sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    // A closed terminal (SIGHUP) and SIGQUIT end the host as SIGTERM does,
    // never with keys still held down in the X server.
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    sigaddset(&stop_signals, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // One host per data folder: a second one would fight over the store and
    // the identity.
    const std::string folder = data_dir(os_environment(), '/');
    auto folder_lock = posix::lock_data_folder(folder);
    if (!folder_lock) {
        if (offer_file) offer_file->discard();
        std::cerr << "Korvex could not start: " << folder_lock.error().text << std::endl;
        return 1;
    }

    // The seams' one-time notices (an unavailable lock or backlight) go to
    // the console.
    std::mutex notice_mutex;
    auto platform = posix::make_linux_host_platform([&notice_mutex](const std::string& line) {
        std::lock_guard lock(notice_mutex);
        std::cout << line << std::endl;
    }, options->input);
    auto started = host::start_running_host(platform->host_platform());
    if (!started) {
        if (offer_file) offer_file->discard();
        std::cerr << "Korvex could not start: " << started.error().text << std::endl;
        return 1;
    }
    const host::StartupReport& report = started->report();
    for (const auto& notice : platform->start_notices()) std::cout << notice << std::endl;
    for (const auto& notice : report.notices) std::cout << notice << std::endl;
    std::cout << "Korvex host listening on port " << report.port << " (data folder: "
              << (report.data_dir.empty() ? "." : report.data_dir) << ")" << std::endl;

    host::HostControl& control = started->control();
    std::thread([&, stop_signals] {
        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        // Nothing may stay pressed when the host goes away, and no
        // refresh of the store is lost.
        control.prepare_for_exit();
        std::_Exit(0);
    }).detach();
    posix::Console console(control, std::cout, [&platform] { return platform->input_description(); },
                          platform->host_platform().os.terms());
    // Events reach the console from here on; the subscription ends before
    // the console does.
    const host::Subscription events = control.subscribe([&console](const HostEvent& event) { console.on_event(event); });
    if (options->pair) {
        switch (offer_output) {
            case posix::OfferOutput::Terminal:
                console.pair_headless(kHeadlessPairingTime,
                                      [](const std::string& offer) -> Result<std::string> { return offer; });
                break;
            case posix::OfferOutput::File:
                console.pair_headless(kHeadlessPairingTime,
                                      [&offer_file](const std::string& offer) -> Result<std::string> {
                                          if (auto written = offer_file->write(offer); !written)
                                              return std::unexpected(written.error());
                                          return posix::offer_file_text(offer_file->path()) + "\n";
                                      });
                break;
            case posix::OfferOutput::Withheld: std::cout << posix::withheld_offer_text() << std::endl; break;
        }
    }
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    if (!console.run(std::cin, terminal) && !terminal) {
        // Input ended without "exit" and without a terminal (a pipe closed,
        // or started by a service manager): keep serving until a signal.
        std::cout << "Standard input closed; serving until interrupted. To pair a device without a console, "
                     "start \"korvex-host --pair-file PATH\"."
                  << std::endl;
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    return 0;
}
