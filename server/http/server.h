// The one listener of dorir29-server: HTTP/1.1 with keep-alive and WebSocket upgrades on one
// port, optionally TLS, served by a small thread pool. Plain requests go to the first
// registered HttpService that handles the path; "/healthz" and "/metrics" are built in.
// Usable in-process: Start() on port 0 picks a free port and Port() reports it.
#pragma once

#include <memory>
#include <string>

#include "server/http/metrics.h"
#include "server/http/service.h"
#include "server/http/websocket.h"

namespace server::http {

struct ServerOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  int threads = 2;
  // An idle I/O thread polls for this long before it sleeps. Waking a sleeping thread costs
  // more than a short poll when events come every few tens of microseconds.
  int spinMicroseconds = 0;
  // Hand the writes of many WebSocket connections to the kernel in one call (io_uring), when
  // the kernel allows it; otherwise each connection is written on its own.
  bool sendRing = true;
  // TLS when both are set (PEM files); every connection on the port is then TLS.
  std::string tlsCertFile;
  std::string tlsKeyFile;
  std::size_t maxHttpBodyBytes = 1 << 20;
  std::size_t maxWsMessageBytes = 16 * 1024;
  double httpIdleSeconds = 30.0;
  double wsIdleSeconds = 10.0;  // a service may change it per connection
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // stops if running
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Register before Start(). Services are asked in registration order.
  void AddService(std::shared_ptr<HttpService> service);
  void AddWebSocketService(const std::string& path, std::shared_ptr<WsService> service);

  // Binds and starts the threads; false with the reason in *error when it cannot.
  bool Start(std::string* error = nullptr);
  int Port() const;
  // Tells the WebSocket services, closes every connection and joins the threads. Idempotent.
  void Stop();
  // Call first thing in main(), before any thread starts: SIGTERM and SIGINT are then held for
  // WaitForSignal instead of ending the process, however early they come.
  static void BlockStopSignals();
  // Blocks until SIGTERM or SIGINT, then Stop().
  void WaitForSignal();

  Metrics& GetMetrics();
  const ServerOptions& Options() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace server::http
