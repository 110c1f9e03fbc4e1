// The services of dorir29-server run inside another program (the game itself): rooms,
// sign-in and the tree database on one loopback port, data in one directory (SQLite). With no
// mail server given, reset mails are written to <data>/outbox as .eml files.
#pragma once

#include <memory>
#include <string>

namespace server::embedded {

struct EmbeddedOptions {
  std::string dataDir;
  // Tried first (the port of the last run keeps old reset links working); 0, or taken: a
  // port the kernel picks.
  int port = 0;
  int threads = 2;
  // Google sign-in: the provider's key set (JSON text, a file or an https:// address) and the
  // client id ID tokens are for; both empty turns it off.
  std::string googleJwks;
  std::string googleClientId;
  // A mail server; empty: the outbox.
  std::string smtpHost;
  int smtpPort = 25;
  // Password hashing cost (tests make it cheap).
  unsigned hashMemKiB = 19 * 1024;
  unsigned long long hashOps = 2;
};

class EmbeddedServer {
 public:
  // nullptr with the reason when the services cannot start.
  static std::unique_ptr<EmbeddedServer> Start(const EmbeddedOptions& options, std::string* error);
  ~EmbeddedServer();  // stops the services, finishing the writes in hand
  EmbeddedServer(const EmbeddedServer&) = delete;
  EmbeddedServer& operator=(const EmbeddedServer&) = delete;
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string OutboxDir() const { return outbox_; }

  struct Parts;

 private:
  EmbeddedServer() = default;
  std::unique_ptr<Parts> parts_;
  int port_ = 0;
  std::string outbox_;
};

}  // namespace server::embedded
