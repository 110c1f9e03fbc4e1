// Test helpers: an in-process server with the room service on 127.0.0.1, clients that record
// what they hear, and a raw WebSocket client that can send anything.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop.h"
#include "platform/rooms/room_client.h"
#include "server/http/server.h"
#include "server/rooms/room_service.h"

namespace server::rooms::testing {

class TestServer {
 public:
  explicit TestServer(RoomServiceOptions options = {}, http::ServerOptions http = {}) {
    http.maxWsMessageBytes = options.limits.TransportMessageBytes();
    server_ = std::make_unique<http::Server>(http);
    service_ = std::make_shared<RoomService>(options, server_->GetMetrics());
    server_->AddWebSocketService("/rooms", service_);
    std::string error;
    if (!server_->Start(&error)) throw std::runtime_error(error);
  }
  ~TestServer() { Stop(); }
  void Stop() {
    if (server_) server_->Stop();
  }
  int Port() const { return server_->Port(); }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(Port()) + "/rooms"; }
  RoomService& Service() { return *service_; }
  http::Server& Http() { return *server_; }

 private:
  std::unique_ptr<http::Server> server_;
  std::shared_ptr<RoomService> service_;
};

// Runs a real-clock loop until the condition holds; false on timeout.
inline bool PumpUntil(platform::Loop& loop, const std::function<bool()>& done,
                      double timeoutSeconds = 5.0) {
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(timeoutSeconds));
  // The condition is tested before the first tick, so one that already holds returns at once, even
  // with a timeout of zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.Tick();
    // Gives the server's threads time to work and keeps the wait from using a whole core.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// The condition never holds, so the loop runs for the full time and the false result is ignored.
inline void PumpFor(platform::Loop& loop, double seconds) {
  PumpUntil(loop, [] { return false; }, seconds);
}

// Records every callback as a short line, e.g. "call RPC_X 2 [1,2.0]".
class Recorder : public platform::rooms::RoomListener {
 public:
  void OnConnectedToMaster() override { Add("connected"); }
  void OnDisconnected(const std::string& reason) override { Add("disconnected " + reason); }
  void OnJoinedLobby() override { Add("joinedLobby"); }
  void OnLeftLobby() override { Add("leftLobby"); }
  void OnRoomListUpdate(const std::vector<platform::rooms::LobbyRoom>& rooms) override {
    // Replaced with each update, so it holds the latest list, while the event line keeps just its
    // size.
    lastList = rooms;
    Add("roomList " + std::to_string(rooms.size()));
  }
  void OnCreatedRoom() override { Add("created"); }
  void OnJoinedRoom() override { Add("joined"); }
  void OnLeftRoom() override { Add("left"); }
  void OnCreateRoomFailed(int code, const std::string&) override {
    // The message text is left out, so tests depend on the code and not on the wording.
    Add("createFailed " + std::to_string(code));
  }
  void OnJoinRoomFailed(int code, const std::string&) override {
    Add("joinFailed " + std::to_string(code));
  }
  void OnJoinRandomFailed(int code, const std::string&) override {
    Add("randomFailed " + std::to_string(code));
  }
  void OnPlayerEnteredRoom(const platform::rooms::PlayerInfo& p) override {
    Add("entered " + std::to_string(p.ActorNumber) + " " + p.NickName);
  }
  void OnPlayerLeftRoom(const platform::rooms::PlayerInfo& p) override {
    Add("playerLeft " + std::to_string(p.ActorNumber));
  }
  void OnMasterClientSwitched(const platform::rooms::PlayerInfo& p) override {
    Add("master " + std::to_string(p.ActorNumber));
  }
  void OnRoomPropertiesUpdate(const platform::rooms::Properties& changed) override {
    std::string line = "roomProps";
    // A null value is written as "null", which is how a removed key shows up in the line.
    for (const auto& [k, v] : changed) line += " " + k + "=" + platform::rooms::ToText(v);
    Add(line);
  }
  void OnPlayerPropertiesUpdate(const platform::rooms::PlayerInfo& p,
                                const platform::rooms::Properties& changed) override {
    std::string line = "playerProps " + std::to_string(p.ActorNumber);
    for (const auto& [k, v] : changed) line += " " + k + "=" + platform::rooms::ToText(v);
    Add(line);
  }
  void OnCall(const std::string& method, int sender,
              const std::vector<platform::rooms::Value>& args) override {
    // Kept as values besides the text, so a test can check the kind of each argument.
    lastArgs = args;
    Add("call " + method + " " + std::to_string(sender) + " " +
        platform::rooms::ToText(platform::rooms::Value::Array(args)));
  }
  void OnError(int code, const std::string&, const std::string& op) override {
    // With an empty operation the line still ends in the space, as in "error 13 ".
    Add("error " + std::to_string(code) + " " + op);
  }

  bool Has(const std::string& line) const {
    for (const auto& e : events) {
      if (e == line) return true;
    }
    return false;
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const auto& e : events) {
      // rfind with position 0 can match at the start of the line and nowhere else.
      if (e.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Counts by prefix, unlike Has: "call RPC_F" would also count a method called RPC_Foo.
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    }
    return out;
  }

  std::vector<std::string> events;
  std::vector<platform::rooms::LobbyRoom> lastList;
  std::vector<platform::rooms::Value> lastArgs;

 private:
  void Add(std::string line) { events.push_back(std::move(line)); }
};

// Ties a client to its recorder. The listener is registered before anything connects, so no event
// is missed, and it is removed in the destructor because rec is destroyed before client.
struct TestClient {
  TestClient(platform::Loop& loop, const std::string& nickname) : client(loop) {
    client.AddListener(&rec);
    client.SetNickName(nickname);
  }
  ~TestClient() { client.RemoveListener(&rec); }
  platform::rooms::RoomClient client;
  Recorder rec;
};

// A bare WebSocket client for frames a well-behaved client never sends.
class RawClient {
 public:
  explicit RawClient(int port) : ws_(ioc_) {
    namespace net = boost::asio;
    boost::beast::get_lowest_layer(ws_).connect(
        net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1", "/rooms");
  }
  void Send(const std::string& text) {
    boost::beast::error_code ec;
    ws_.write(boost::asio::buffer(text), ec);
  }
  void Send(const nlohmann::json& j) { Send(j.dump()); }
  // Reads one event (frames holding arrays are split); nullopt on timeout or close.
  std::optional<nlohmann::json> Read(double timeoutSeconds = 3.0) {
    if (!pending_.empty()) {
      auto j = pending_.front();
      pending_.erase(pending_.begin());
      return j;
    }
    if (closed_) return std::nullopt;
    bool done = false;
    boost::beast::error_code result;
    ws_.async_read(buffer_, [&](boost::beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    ioc_.restart();
    ioc_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(timeoutSeconds)));
    if (!done) {
      // Abandon the read: the stream cannot be used for reading again.
      boost::beast::get_lowest_layer(ws_).cancel();
      ioc_.restart();
      ioc_.run_for(std::chrono::milliseconds(100));
      closed_ = true;
      return std::nullopt;
    }
    if (result) {
      closed_ = true;
      closeReason_ = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
      closeCode_ = ws_.reason().code;
      return std::nullopt;
    }
    auto j = nlohmann::json::parse(boost::beast::buffers_to_string(buffer_.data()), nullptr,
                                   false);
    buffer_.consume(buffer_.size());
    if (j.is_array()) {
      pending_.assign(j.begin(), j.end());
      return Read(timeoutSeconds);
    }
    return j;
  }
  // Reads until an event with this "ev" arrives.
  std::optional<nlohmann::json> ReadUntil(const std::string& ev, double timeoutSeconds = 3.0) {
    for (;;) {
      auto j = Read(timeoutSeconds);
      if (!j) return std::nullopt;
      if (j->value("ev", "") == ev) return j;
    }
  }
  bool Closed() const { return closed_; }
  const std::string& CloseReason() const { return closeReason_; }
  int CloseCode() const { return closeCode_; }
  // Drops the TCP connection without a close handshake.
  void Abort() {
    boost::beast::error_code ec;
    boost::beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  std::vector<nlohmann::json> pending_;
  bool closed_ = false;
  std::string closeReason_;
  int closeCode_ = 0;
};

}  // namespace server::rooms::testing
