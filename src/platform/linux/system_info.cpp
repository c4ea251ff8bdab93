// Adapter addresses on Linux: getifaddrs lists every address of every
// interface, up or down; sysfs tells a real device from a virtual one.
#include "core/ports/system_info.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/ports/socket_address.h"

namespace korvex {
namespace {

struct IfaddrsFree {
    void operator()(ifaddrs* list) const noexcept { ::freeifaddrs(list); }
};

// A network device with hardware behind it has a "device" link in sysfs;
// bridges, veth pairs, tunnels and the loopback have none. A bridge counts
// as real when one of its ports is (a host whose LAN runs through br0).
bool is_virtual_interface(const char* name) {
    if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr) return false;
    const std::filesystem::path dir = std::filesystem::path("/sys/class/net") / name;
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) return false;  // no sysfs: cannot tell
    if (std::filesystem::exists(dir / "device", ec)) return false;
    for (const auto& port : std::filesystem::directory_iterator(dir / "brif", ec))
        if (std::filesystem::exists(std::filesystem::path("/sys/class/net") / port.path().filename() / "device", ec))
            return false;
    return true;
}

class PosixSystemInfo final : public SystemInfo {
public:
    Result<std::vector<IpAddress>> interface_addresses() override {
        auto records = adapter_addresses();
        if (!records) return std::unexpected(records.error());
        std::vector<IpAddress> out;
        for (const auto& record : *records) out.push_back(record.address);
        return out;
    }

    Result<std::vector<AdapterAddress>> adapter_addresses() override {
        ifaddrs* raw = nullptr;
        if (::getifaddrs(&raw) != 0) {
            int err = errno;
            return fail(std::string("Could not list the network interfaces: ") + std::strerror(err),
                        static_cast<std::uint32_t>(err));
        }
        std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
        std::vector<AdapterAddress> out;
        for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
            // getifaddrs sizes each address for its family.
            if (auto ip = ip_from_sockaddr(entry->ifa_addr, sizeof(sockaddr_storage)))
                out.push_back({*ip, is_virtual_interface(entry->ifa_name)});
        }
        return out;
    }
};

}  // namespace

std::unique_ptr<SystemInfo> make_os_system_info() { return std::make_unique<PosixSystemInfo>(); }

}  // namespace korvex
