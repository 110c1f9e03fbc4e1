// dorir29-server: every service of the game on one port.
#include <CLI/CLI.hpp>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "server/http/file_limit.h"
#include "server/http/server.h"
#ifdef DORIR29_HAVE_ACCOUNTS
#include "server/signin/accounts_setup.h"
#endif
#ifdef DORIR29_HAVE_ROOMS
#include "server/rooms/room_service.h"
#endif

namespace {

std::string DefaultDataDir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::string(xdg) + "/dorir29";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/share/dorir29";
  }
  return "dorir29-data";
}

#ifdef DORIR29_HAVE_ROOMS
// How clients reach this node when another node sends them here: --node-url, else the
// listening address, which must then be one clients can use.
bool NodeUrl(const server::rooms::ClusterOptions& cluster, const server::http::ServerOptions& http,
             std::string* url, std::string* error) {
  if (!cluster.nodeUrl.empty()) {
    if (cluster.nodeUrl.rfind("ws://", 0) != 0 && cluster.nodeUrl.rfind("wss://", 0) != 0) {
      *error = "--node-url must start with ws:// or wss://";
      return false;
    }
    *url = cluster.nodeUrl;
    return true;
  }
  const std::string& bind = http.bindAddress;
  if (bind.empty() || bind == "0.0.0.0" || bind == "::" || http.port == 0) {
    *error = "with --redis, a node listening on all addresses or on a port picked at start "
             "needs --node-url: the address by which clients reach it";
    return false;
  }
  std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
  *url = (http.tlsCertFile.empty() ? "ws://" : "wss://") + host + ":" +
         std::to_string(http.port) + "/rooms";
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  server::http::Server::BlockStopSignals();
  CLI::App app{"dorir29-server: rooms, sign-in and the tree database of Dorir29 on one port"};
  server::http::ServerOptions http;
  http.port = 8029;
  std::string dataDir = DefaultDataDir();
  app.add_option("--port", http.port, "TCP port to listen on (0 picks a free one)")
      ->capture_default_str();
  app.add_option("--bind", http.bindAddress, "address to listen on")->capture_default_str();
  app.add_option("--threads", http.threads, "I/O threads")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  app.add_option("--spin-us", http.spinMicroseconds,
                 "microseconds an idle I/O thread polls before it sleeps (0: it sleeps at once)")
      ->capture_default_str()
      ->check(CLI::Range(0, 100000));
  bool noSendRing = false;
  app.add_flag("--no-send-ring", noSendRing,
               "write each WebSocket connection with its own system call instead of batching "
               "writes through io_uring");
  app.add_option("--data-dir", dataDir, "directory of the stored data")->capture_default_str();
  app.add_option("--tls-cert", http.tlsCertFile, "PEM certificate chain; enables TLS with --tls-key");
  app.add_option("--tls-key", http.tlsKeyFile, "PEM private key of the certificate");
  app.add_option("--max-http-body", http.maxHttpBodyBytes, "largest HTTP request body in bytes")
      ->capture_default_str();

#ifdef DORIR29_HAVE_ROOMS
  server::rooms::RoomServiceOptions rooms;
  server::rooms::AddCommandLineOptions(app, rooms);
#endif

  // ---- Other services: add their command-line options here. ----
#ifdef DORIR29_HAVE_ACCOUNTS
  server::signin::AccountsOptions accounts;
  server::signin::AddCommandLineOptions(app, accounts);
#endif

  // ---- `dorir29-server admin ...`: register admin subcommands on `admin` here. ----
  CLI::App* admin = app.add_subcommand("admin", "administrative commands on the stored data");
  (void)admin;
#ifdef DORIR29_HAVE_ACCOUNTS
  server::signin::AddAdminCommands(*admin, accounts);
#endif

  CLI11_PARSE(app, argc, argv);

  // ---- Admin subcommands run here and return before the listener starts. ----
#ifdef DORIR29_HAVE_ACCOUNTS
  if (int rc = server::signin::RunAdminCommand(accounts, dataDir); rc >= 0) return rc;
#endif

#ifdef DORIR29_HAVE_ROOMS
  std::string nodeUrl;
  if (!rooms.cluster.redisUrl.empty()) {
    std::string why;
    server::rooms::RedisAddress redis;
    if (!server::rooms::ParseRedisUrl(rooms.cluster.redisUrl, &redis, &why) ||
        !NodeUrl(rooms.cluster, http, &nodeUrl, &why)) {
      spdlog::error("{}", why);
      return 1;
    }
  }
#endif

  server::http::RaiseFileLimit();
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  if (ec) {
    spdlog::error("cannot create the data directory {}: {}", dataDir, ec.message());
    return 1;
  }

#ifdef DORIR29_HAVE_ROOMS
  http.maxWsMessageBytes = rooms.limits.TransportMessageBytes();
  http.wsIdleSeconds = rooms.idleTimeoutSeconds;
#endif
  http.sendRing = !noSendRing;
  server::http::Server server(http);
#ifdef DORIR29_HAVE_ROOMS
  auto roomService = std::make_shared<server::rooms::RoomService>(rooms, server.GetMetrics());
  server.AddWebSocketService("/rooms", roomService);
#endif

  // ---- Other services: create them and server.AddService(...) here. ----
#ifdef DORIR29_HAVE_ACCOUNTS
  // Declared after the server so it goes first, finishing the writes in hand.
  std::string accountsError;
  auto accountServices = server::signin::AccountServices::Open(accounts, dataDir, &accountsError);
  if (!accountServices) {
    spdlog::error("tree database: {}", accountsError);
    return 1;
  }
  accountServices->Register(server);
#endif

  std::string error;
  if (!server.Start(&error)) {
    spdlog::error("{}", error);
    return 1;
  }
  spdlog::info("dorir29-server listening on {}:{} ({}) with {} threads", http.bindAddress,
               server.Port(), http.tlsCertFile.empty() ? "plain" : "TLS", http.threads);
#ifdef DORIR29_HAVE_ROOMS
  if (!nodeUrl.empty() && !roomService->StartCluster(nodeUrl, &error)) {
    spdlog::error("{}", error);
    return 1;
  }
#endif
  server.WaitForSignal();
  spdlog::info("dorir29-server stopped");
  return 0;
}
