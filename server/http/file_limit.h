// Every connection is a descriptor: servers and load tools take all the process may have.
#pragma once

#include <sys/resource.h>

namespace server::http {

// Raises the soft limit on open files to the hard limit.
inline void RaiseFileLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace server::http
