/*
 * Checks HostIpv4Addresses against the interface list from getifaddrs. The first address must be
 * non-loopback exactly when some interface is up, is not loopback and has an IPv4 address. Every
 * entry must parse as dotted IPv4, no entry may appear twice, and all 127.x entries must come
 * after all the others.
 */
#include "server/session/host_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <set>

namespace tillbase::session {
namespace {

bool IsLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

// The machine's own address is one a POS on the network can reach: never
// 127.x while an interface has another IPv4 address.
TEST(HostAddress, ReachableAddressesComeBeforeLoopback) {
  std::vector<std::string> addresses = HostIpv4Addresses();
  ASSERT_FALSE(addresses.empty());
  bool other_exists = false;
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
    if ((p->ifa_flags & IFF_UP) == 0 || (p->ifa_flags & IFF_LOOPBACK) != 0) continue;
    other_exists = true;
  }
  ::freeifaddrs(list);
  EXPECT_EQ(!IsLoopback(addresses.front()), other_exists) << addresses.front();

  bool seen_loopback = false;
  for (const std::string& address : addresses) {
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    if (IsLoopback(address)) seen_loopback = true;
    EXPECT_FALSE(seen_loopback && !IsLoopback(address)) << "loopback before " << address;
  }
  EXPECT_EQ(std::set<std::string>(addresses.begin(), addresses.end()).size(), addresses.size());
}

}  // namespace
}  // namespace tillbase::session
