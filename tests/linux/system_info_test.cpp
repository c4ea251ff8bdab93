// Interface enumeration through getifaddrs, checked against the loopback
// interface every Linux machine has, and the socket address conversion on
// the cases the system can hand it.
#include "core/ports/system_info.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>

#include "core/ports/socket_address.h"

namespace korvex {
namespace {

// IpAddress::v4 takes the octets in written order, so an enumeration that swapped byte order would
// not find a match here.
TEST(PosixSystemInfo, ListsLoopbackInNetworkOrder) {
    auto addresses = make_os_system_info()->interface_addresses();
    ASSERT_TRUE(addresses) << addresses.error().text;
    EXPECT_NE(std::find(addresses->begin(), addresses->end(), IpAddress::v4(127, 0, 0, 1)), addresses->end());
}

// adapter_addresses and interface_addresses must list the same addresses in the same order. The
// virtual-adapter flag is only checked where /sys/class/net/lo exists, and the test is skipped
// where sysfs is absent.
TEST(PosixSystemInfo, CallsTheLoopbackVirtualAndListsTheSameAddresses) {
    auto system = make_os_system_info();
    auto records = system->adapter_addresses();
    auto addresses = system->interface_addresses();
    ASSERT_TRUE(records) << records.error().text;
    ASSERT_TRUE(addresses) << addresses.error().text;
    std::vector<IpAddress> listed;
    for (const auto& record : *records) listed.push_back(record.address);
    EXPECT_EQ(listed, *addresses);
    if (!std::filesystem::exists("/sys/class/net/lo")) GTEST_SKIP() << "no sysfs here";
    auto loopback = std::find_if(records->begin(), records->end(),
                                 [](const AdapterAddress& r) { return r.address == IpAddress::v4(127, 0, 0, 1); });
    ASSERT_NE(loopback, records->end());
    EXPECT_TRUE(loopback->virtual_adapter) << "lo has no device behind it";
}

TEST(SocketAddress, ConvertsBothFamiliesAndRefusesTheRest) {
    sockaddr_storage storage{};
    // sockaddr_storage is big enough and suitably aligned for either family, so both casts view
    // the same buffer. `any` keeps pointing at that buffer while storage is reset for each family.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.1.20", &v4->sin_addr);
    const auto* any = reinterpret_cast<const sockaddr*>(&storage);
    EXPECT_EQ(ip_from_sockaddr(any, sizeof(sockaddr_in)), IpAddress::v4(192, 168, 1, 20));
    // A length one byte short of sockaddr_in must be refused, even though the family field says
    // IPv4.
    EXPECT_EQ(ip_from_sockaddr(any, sizeof(sockaddr_in) - 1), std::nullopt) << "too short for its family";

    storage = {};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, "fd12::5", &v6->sin6_addr);
    EXPECT_EQ(ip_from_sockaddr(any, sizeof(sockaddr_in6)), IpAddress::parse("fd12::5"));

    storage = {};
    // A family other than AF_INET or AF_INET6 gives nullopt even with the full storage length. A
    // null pointer with length 0 gives nullopt too.
    storage.ss_family = AF_UNIX;
    EXPECT_EQ(ip_from_sockaddr(any, sizeof storage), std::nullopt);
    EXPECT_EQ(ip_from_sockaddr(static_cast<const sockaddr*>(nullptr), 0), std::nullopt);
}

}  // namespace
}  // namespace korvex
