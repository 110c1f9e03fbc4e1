#include "platform/network.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

bool IsLoopbackUrl(const std::string& url) {
  std::size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::string host;
  if (start < url.size() && url[start] == '[') {
    std::size_t end = url.find(']', start);
    host = url.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  } else {
    std::size_t end = url.find_first_of(":/?#", start);
    host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool NetworkReachable(const std::string& serverUrl) {
  if (IsLoopbackUrl(serverUrl)) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return true;  // cannot tell: let the call itself find out
  bool up = false;
  for (ifaddrs* i = list; i != nullptr && !up; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_RUNNING) == 0) continue;
    up = i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6;
  }
  freeifaddrs(list);
  return up;
}

}  // namespace platform
