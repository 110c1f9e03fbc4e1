// A PostgreSQL server of a test's own: initdb in a temporary directory, listening on a free
// loopback port, stopped when the test program ends.
#pragma once

#include "platform/test_ports.h"

#include <string>

namespace server::treedb::testing {

class TestPostgres {
 public:
  // Started on first use; aborts the test program when it cannot start.
  static TestPostgres& Shared();
  ~TestPostgres();
  // Makes a new empty database and returns its connection URI.
  std::string NewDatabase();
  int Port() const { return port_; }

 private:
  TestPostgres();
  std::string dir_;
  int port_ = 0;
  int next_ = 0;
};

// A free TCP port on 127.0.0.1 (bound to port 0, then released).
using platform::testing::FreePort;

}  // namespace server::treedb::testing
