// The server machine's own IPv4 addresses, from its network interfaces.
#pragma once

#include <string>
#include <vector>

namespace tillbase::session {

// The IPv4 addresses of the interfaces that are up, in the system's order,
// dotted decimal, duplicates removed: those a client on the network can
// reach first, loopback addresses after them (alone when there is no other).
std::vector<std::string> HostIpv4Addresses();

}  // namespace tillbase::session
