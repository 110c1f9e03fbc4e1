// Whether the device can reach the network at all: the platform's reachability query.
#pragma once

#include <string>

namespace platform {

// True when the services at `serverUrl` are on this machine (loopback), or when some network
// interface other than loopback is up with an address.
bool NetworkReachable(const std::string& serverUrl);
// Whether the address names this machine (127.0.0.0/8, ::1, localhost).
bool IsLoopbackUrl(const std::string& url);

}  // namespace platform
