#pragma once
#include "host/private/guard.h"
// The texts the tray and the console show about where the host is reached,
// from the shared endpoint snapshot.
#include <string>
#include <string_view>

namespace korvex {
struct EndpointSnapshot;
}

namespace korvex::host {

class HostShared;

struct EndpointSummary {
    std::string lan;
    std::string tailscale;
};

// Each list's first IPv4 address, else its first address, else
// "Not connected".
EndpointSummary endpoint_summary(const EndpointSnapshot& snapshot);
EndpointSummary endpoint_summary(const HostShared& host);

}  // namespace korvex::host
