#include "core/ports/host_os.h"

#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>

namespace korvex {
namespace {

class WindowsHostOs final : public HostOs {
public:
    std::string default_host_name() const override { return "Windows PC"; }

    std::string device_type() const override {
        SYSTEM_POWER_STATUS status{};
        if (!GetSystemPowerStatus(&status)) return "desktop";
        // 128: no system battery; 255: unknown.
        if (status.BatteryFlag == 128 || status.BatteryFlag == 255) return "desktop";
        return "laptop";
    }

    const OsTerms& terms() const override { return kWindowsTerms; }

    void set_thread_role(ThreadRole role) const override {
        // Windows schedules by priority first: the datagrams' thread preempts
        // the host's own handshake work and any ordinary program's at once.
        SetThreadPriority(GetCurrentThread(),
                          role == ThreadRole::Input ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_ABOVE_NORMAL);
    }

    void prepare_stream_listener(std::uintptr_t native_socket) const override {
        claim_exclusively(static_cast<SOCKET>(native_socket));
    }

    void prepare_datagram_socket(std::uintptr_t native_socket) const override {
        const auto socket = static_cast<SOCKET>(native_socket);
        claim_exclusively(socket);
        BOOL report = FALSE;
        DWORD returned = 0;
        // A socket that keeps the reports still works, with a pause after
        // each one.
        (void)WSAIoctl(socket, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    }

    void end_connection(std::uintptr_t native_socket) const override {
        (void)::shutdown(static_cast<SOCKET>(native_socket), SD_BOTH);
    }

private:
    // Without it, another program (even unprivileged) may bind the same port
    // with SO_REUSEADDR and take the host's traffic.
    static void claim_exclusively(SOCKET socket) {
        BOOL on = TRUE;
        (void)setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    }
};

}  // namespace

const HostOs& os_host_os() {
    static const WindowsHostOs os;
    return os;
}

}  // namespace korvex
