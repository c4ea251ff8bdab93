// Adapter addresses on Windows: every unicast address of every adapter that
// GetAdaptersAddresses lists, whatever the adapter's type or state, each
// marked with whether the adapter is a virtual one.
#include "core/ports/system_info.h"

// Winsock before the helper API's header, which needs its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/ports/socket_address.h"
#include "platform/win32/win32_support.h"

namespace korvex {
namespace {

bool contains_ignoring_case(std::wstring_view text, std::wstring_view part) {
    auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](wchar_t a, wchar_t b) { return lower(a) == lower(b); }) != text.end();
}

// Hyper-V's, WSL's and Docker's switches show the host a vEthernet adapter
// without hardware behind it; other virtualisers name themselves.
bool is_virtual_adapter(const IP_ADAPTER_ADDRESSES& adapter) {
    if (adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter.IfType == IF_TYPE_TUNNEL) return true;
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = adapter.Luid;
    if (GetIfEntry2(&row) == NO_ERROR && !row.InterfaceAndOperStatusFlags.HardwareInterface) return true;
    const std::wstring_view description = adapter.Description != nullptr ? adapter.Description : L"";
    for (std::wstring_view name : {L"Hyper-V", L"Virtual", L"VMware", L"VirtualBox", L"Docker", L"WSL"})
        if (contains_ignoring_case(description, name)) return true;
    return false;
}

class WindowsSystemInfo final : public SystemInfo {
public:
    Result<std::vector<IpAddress>> interface_addresses() override {
        auto records = adapter_addresses();
        if (!records) return std::unexpected(records.error());
        std::vector<IpAddress> out;
        for (const auto& record : *records) out.push_back(record.address);
        return out;
    }

    Result<std::vector<AdapterAddress>> adapter_addresses() override {
        constexpr ULONG kFlags =
            GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
        // The list can grow between the size query and the call: retry a few times.
        ULONG size = 16 * 1024;
        std::vector<unsigned char> buffer;
        ULONG rc = ERROR_BUFFER_OVERFLOW;
        for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
            buffer.resize(size);
            rc = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        }
        if (rc == ERROR_NO_DATA) return std::vector<AdapterAddress>{};
        if (rc != ERROR_SUCCESS) return std::unexpected(win32::win32_error("Could not list the network adapters", rc));

        std::vector<AdapterAddress> out;
        for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
             adapter = adapter->Next) {
            const bool virtual_adapter = is_virtual_adapter(*adapter);
            for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
                auto ip = ip_from_sockaddr(unicast->Address.lpSockaddr,
                                           static_cast<std::size_t>(std::max(unicast->Address.iSockaddrLength, 0)));
                if (ip) out.push_back({*ip, virtual_adapter});
            }
        }
        return out;
    }
};

}  // namespace

std::unique_ptr<SystemInfo> make_os_system_info() { return std::make_unique<WindowsSystemInfo>(); }

}  // namespace korvex
