// The WebSocket session of plain-TCP connections, after Beast has answered the upgrade. It
// frames messages itself (and reads them with WsFrameReader) so that everything queued for a
// connection leaves in one system call: a busy room server spends most of its time in the
// kernel otherwise.
// Internal to the listener.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/http/metrics.h"
#include "server/http/websocket.h"

namespace server::http {

// What the listener needs of every WebSocket session besides the service's view.
class SessionBase : public WsConnection {
 public:
  // After the threads have stopped: ends the session and tells its peer.
  virtual void ForceFinish() = 0;
};

// Set up once by the listener; outlives every session.
struct PlainWsContext {
  std::size_t maxMessageBytes = 16 * 1024;
  double idleSeconds = 10.0;
  // Writes of many connections leave in one system call through io_uring where the kernel
  // allows it.
  bool sendRing = true;
  Gauge* open = nullptr;
  std::function<void(SessionBase*, std::weak_ptr<SessionBase>)> registerSession;
  std::function<void(SessionBase*)> unregisterSession;
};

// Takes over a socket whose upgrade has been answered and opens the service's peer.
void StartPlainWebSocket(const PlainWsContext& context, boost::asio::ip::tcp::socket socket,
                         std::string remote, WsService* service);

}  // namespace server::http
