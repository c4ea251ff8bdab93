#pragma once
// What discovery asks the machine about its own network.
#include <memory>
#include <vector>

#include "core/base/error.h"
#include "core/reach/ip_address.h"

namespace korvex {

// One unicast address of an adapter.
struct AdapterAddress {
    IpAddress address;
    // The adapter is a machine-internal switch or tunnel (a Hyper-V, WSL or
    // Docker virtual switch, a bridge without a physical port): a phone on
    // the LAN cannot reach its address, so it is offered after a real one.
    bool virtual_adapter = false;

    bool operator==(const AdapterAddress&) const = default;
};

class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    // Every unicast address of every adapter, in the order the system lists
    // them; adapter type and state play no part. Blocking.
    virtual Result<std::vector<IpAddress>> interface_addresses() = 0;
    // The same addresses, each with what its adapter is. A system that
    // cannot tell calls every adapter real.
    virtual Result<std::vector<AdapterAddress>> adapter_addresses() {
        auto addresses = interface_addresses();
        if (!addresses) return std::unexpected(addresses.error());
        std::vector<AdapterAddress> out;
        for (const IpAddress& address : *addresses) out.push_back({address, false});
        return out;
    }
};

std::unique_ptr<SystemInfo> make_os_system_info();

}  // namespace korvex
