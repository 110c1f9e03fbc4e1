#include "server/embedded/embedded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include "server/http/server.h"
#include "server/rooms/room_service.h"
#include "server/signin/accounts_setup.h"

namespace server::embedded {

struct EmbeddedServer::Parts {
  // The server first, so the account services (declared after it) go first, finishing the
  // writes in hand.
  std::unique_ptr<http::Server> server;
  std::shared_ptr<rooms::RoomService> rooms;
  std::unique_ptr<signin::AccountServices> accounts;
};

namespace {

// A loopback port nothing listens on now.
int KernelPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

constexpr int kAttempts = 5;  // another program may take a free port before we bind it

}  // namespace

std::unique_ptr<EmbeddedServer> EmbeddedServer::Start(const EmbeddedOptions& options,
                                                      std::string* error) {
  std::unique_ptr<EmbeddedServer> self(new EmbeddedServer());
  std::string reason;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int port = attempt == 0 && options.port > 0 ? options.port : KernelPort();
    auto parts = std::make_unique<Parts>();
    http::ServerOptions h;
    h.bindAddress = "127.0.0.1";
    h.port = port;
    h.threads = options.threads;
    rooms::RoomServiceOptions r;
    h.maxWsMessageBytes = r.limits.maxMessageBytes * 4 + 1024;
    h.wsIdleSeconds = r.idleTimeoutSeconds;
    parts->server = std::make_unique<http::Server>(h);
    parts->rooms = std::make_shared<rooms::RoomService>(r, parts->server->GetMetrics());
    parts->server->AddWebSocketService("/rooms", parts->rooms);

    signin::AccountsOptions a;
    // Reset links lead back to this very port.
    a.signin.publicUrl = "http://127.0.0.1:" + std::to_string(port);
    a.signin.googleJwks = options.googleJwks;
    a.signin.googleClientId = options.googleClientId;
    a.hashMemKiB = options.hashMemKiB;
    a.hashOps = options.hashOps;
    if (options.smtpHost.empty()) {
      a.signin.smtp.outboxDir = options.dataDir + "/outbox";
    } else {
      a.signin.smtp.host = options.smtpHost;
      a.signin.smtp.port = options.smtpPort;
    }
    parts->accounts = signin::AccountServices::Open(a, options.dataDir, &reason);
    if (!parts->accounts) break;  // the data itself cannot be opened: no port helps
    parts->accounts->Register(*parts->server);
    if (parts->server->Start(&reason)) {
      self->parts_ = std::move(parts);
      self->port_ = self->parts_->server->Port();
      self->outbox_ = a.signin.smtp.outboxDir;
      spdlog::info("game services on 127.0.0.1:{}, data in {}", self->port_, options.dataDir);
      return self;
    }
  }
  if (error) *error = reason;
  return nullptr;
}

EmbeddedServer::~EmbeddedServer() {
  if (parts_) {
    parts_->server->Stop();
    parts_->accounts.reset();
  }
}

}  // namespace server::embedded
