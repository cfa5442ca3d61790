/*
 * Collects the dotted-decimal IPv4 addresses of interfaces that are up, using getifaddrs, with
 * non-loopback addresses first and loopback ones after.
 */
#include "server/session/host_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace tillbase::session {

std::vector<std::string> HostIpv4Addresses() {
  std::vector<std::string> reachable;
  std::vector<std::string> loopback;
  ifaddrs* list = nullptr;
  // When getifaddrs fails there is no list to free, so this returns empty.
  if (::getifaddrs(&list) != 0) return reachable;
  for (ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET) continue;
    if ((p->ifa_flags & IFF_UP) == 0) continue;
    const auto* sin = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)) == nullptr) continue;
    const bool is_loopback =
        (p->ifa_flags & IFF_LOOPBACK) != 0 || (ntohl(sin->sin_addr.s_addr) >> 24) == 127;
    auto& out = is_loopback ? loopback : reachable;
    // A linear search drops an address already seen on another interface.
    if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  // Loopback addresses go last.
  reachable.insert(reachable.end(), loopback.begin(), loopback.end());
  return reachable;
}

}  // namespace tillbase::session
