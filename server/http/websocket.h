// How a service of dorir29-server talks over WebSocket. The listener accepts the upgrade on a
// path registered with Server::AddWebSocketService and hands the service a WsConnection; the
// service answers with a WsPeer that receives the connection's messages. Services know nothing
// of sockets or TLS.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace server::http {

class WsConnection {
 public:
  virtual ~WsConnection() = default;
  // Thread-safe. Queues one text message; messages go out in the order queued. For a service
  // whose BatchAsJsonArray() is true, messages that pile up while a write is in flight leave
  // together as one JSON array frame, which keeps busy connections to few writes.
  virtual void Send(std::shared_ptr<const std::string> text) = 0;
  // Thread-safe. Writes what is queued, then a close frame with this reason, then ends.
  virtual void Close(std::string reason) = 0;
  // Thread-safe. A connection with no incoming traffic (messages, pings or pongs) for this
  // long is dropped. The listener pings an idle peer at half this time.
  virtual void SetIdleTimeout(double seconds) = 0;
  virtual const std::string& RemoteAddress() const = 0;
  // Thread-safe. A hint that this connection talks mostly with `other`: it moves onto the
  // I/O thread of that one at its next chance, so their traffic needs no hand-over between
  // threads. Connections that cannot move ignore it.
  virtual void ShareThreadWith(const WsConnection& /*other*/) {}
  // Thread-safe. Runs the task on the connection's own thread, where OnMessage runs (never
  // beside it), wherever the connection lives by then; also after the connection ended, as
  // long as the server runs.
  virtual void Post(std::function<void()> task) = 0;
};

class WsPeer {
 public:
  virtual ~WsPeer() = default;
  // Called on the connection's own strand, one message at a time.
  virtual void OnMessage(std::string_view text) = 0;
  // Called once when the connection ends for any reason; no OnMessage follows.
  virtual void OnClose() = 0;
};

class WsService {
 public:
  virtual ~WsService() = default;
  // Returns nullptr to refuse (the connection is then closed with the reason already sent).
  virtual std::shared_ptr<WsPeer> Open(std::shared_ptr<WsConnection> connection) = 0;
  // The server is shutting down: tell the peers; their connections close right after.
  virtual void Shutdown() {}
  virtual bool BatchAsJsonArray() const { return false; }
};

}  // namespace server::http
