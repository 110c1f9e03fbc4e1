// All Beast code of the client lives here, behind RoomClient's interface.
#include "platform/rooms/room_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/log.h"
#include "platform/rooms/wire.h"

namespace platform::rooms {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

// Steady rather than wall time, so a change of the system clock cannot bend measured delays. The
// epoch is arbitrary: a value means something only against another from this process, or with the
// estimated server offset added.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Url {
  bool tls = false;
  std::string host;
  std::string port;
  std::string path;
};

// Splits a ws or wss address into its parts and returns false for another scheme, an empty host or
// an empty port. Without a port the scheme decides, 80 for ws and 443 for wss; without a path the
// request goes to /rooms.
bool ParseUrl(const std::string& text, Url* url) {
  std::string rest;
  if (text.rfind("ws://", 0) == 0) {
    rest = text.substr(5);
  } else if (text.rfind("wss://", 0) == 0) {
    url->tls = true;
    rest = text.substr(6);
  } else {
    return false;
  }
  auto slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  url->path = slash == std::string::npos ? "/rooms" : rest.substr(slash);
  // Searched only in the part before the slash, so a colon in the path is not taken for the port
  // separator.
  auto colon = hostPort.rfind(':');
  if (colon == std::string::npos) {
    url->host = hostPort;
    url->port = url->tls ? "443" : "80";
  } else {
    url->host = hostPort.substr(0, colon);
    url->port = hostPort.substr(colon + 1);
  }
  return !url->host.empty() && !url->port.empty();
}

// Keeps the lowest-delay round trips of the recent ones: their offset is the most accurate.
class ClockEstimate {
 public:
  // A service that runs its clock faster (tests) says by how much; the estimate runs as fast.
  void SetScale(double scale) {
    std::lock_guard lock(mutex_);
    scale_ = scale > 0 ? scale : 1.0;
  }
  void Add(double sent, double received, double serverTime) {
    double rtt = received - sent;
    if (rtt < 0) return;
    std::lock_guard lock(mutex_);
    samples_.push_back({rtt, serverTime - scale_ * (sent + received) / 2});
    if (samples_.size() > 16) samples_.pop_front();
    auto best = std::min_element(samples_.begin(), samples_.end(),
                                 [](const Sample& a, const Sample& b) { return a.rtt < b.rtt; });
    offset_ = best->offset;
    rtt_ = best->rtt;
    have_ = true;
  }
  void Rough(double serverTime) {
    std::lock_guard lock(mutex_);
    if (!have_) {
      offset_ = serverTime - scale_ * SteadySeconds();
      have_ = true;
    }
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    samples_.clear();
    have_ = false;
    scale_ = 1.0;
    offset_ = 0;
    rtt_ = 0;
  }
  double Now() const {
    std::lock_guard lock(mutex_);
    return have_ ? scale_ * SteadySeconds() + offset_ : 0.0;
  }
  double Rtt() const {
    std::lock_guard lock(mutex_);
    return rtt_;
  }

 private:
  struct Sample {
    double rtt;
    double offset;
  };
  mutable std::mutex mutex_;
  std::deque<Sample> samples_;
  double offset_ = 0;
  double rtt_ = 0;
  double scale_ = 1.0;
  bool have_ = false;
};

// What the client needs of a connection, whatever its stream type. The mutex guards the counters
// here and the derived class's queue and flags as well, because Send and Close come from the
// owner's thread while writes finish on the I/O thread.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Start() = 0;
  // Thread-safe.
  virtual void Send(std::string text) = 0;
  virtual void Close() = 0;

  // Thread-safe: waits until nothing is queued or being written.
  bool WaitWritten(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    // An ended connection also satisfies the wait, since nothing more will be written. True
    // therefore means there is nothing left to wait for, not that the service received it all.
    return written_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return pending_ == 0 || ended_; });
  }

 protected:
  std::mutex mutex_;
  std::condition_variable written_;
  // Messages queued or in flight, plus one for a requested close frame.
  int pending_ = 0;
  bool ended_ = false;
};

}  // namespace

struct RoomClient::Impl : std::enable_shared_from_this<RoomClient::Impl> {
  // kReady begins with the service's welcome, not with the open socket. kClosing lasts from
  // Disconnect until OnClosed runs or a new Connect starts.
  enum class State { kDisconnected, kConnecting, kReady, kClosing };

  explicit Impl(Loop& l) : loop(l), work(net::make_work_guard(ioc)) {
    // Started in the body, after every member is constructed. An exception thrown by a handler
    // leaves run(), so the loop logs it and enters run() again; a normal return means the context
    // was stopped.
    ioThread = std::thread([this] {
      for (;;) {
        try {
          ioc.run();
          return;
        } catch (const std::exception& e) {
          LogError(std::string("room client I/O: ") + e.what());
        }
      }
    });
  }
  ~Impl() { Shutdown(); }

  // Ends the connection and the I/O thread. Called from the owner's thread before the last
  // reference goes, so the I/O thread never ends up destroying (and joining) itself.
  void Shutdown() {
    // Makes a second call harmless: the client's destructor calls this first and ~Impl calls it
    // again, when the thread is already joined or detached.
    if (!ioThread.joinable()) return;
    {
      std::lock_guard lock(connMutex);
      if (conn) conn->Close();
    }
    // Without the work guard and with the context stopped, run() returns and the join below can
    // finish. Handlers still queued at that point are not run.
    work.reset();
    ioc.stop();
    if (ioThread.get_id() == std::this_thread::get_id()) {
      ioThread.detach();
    } else {
      ioThread.join();
    }
    // Before the io_context goes: the stream must not outlive its services.
    std::lock_guard lock(connMutex);
    conn.reset();
  }

  // ---- From the I/O thread ----
  void PostEvent(std::uint64_t gen, json ev) {
    // The posted task holds only a weak reference, so it does not keep the client alive, and it
    // does nothing if the client has gone by the time the loop reaches it.
    std::weak_ptr<Impl> weak = shared_from_this();
    loop.Post([weak, gen, ev = std::move(ev)] {
      if (auto self = weak.lock()) self->OnEvent(gen, ev);
    });
  }
  void PostClosed(std::uint64_t gen, std::string reason) {
    std::weak_ptr<Impl> weak = shared_from_this();
    loop.Post([weak, gen, reason = std::move(reason)] {
      if (auto self = weak.lock()) self->OnClosed(gen, reason);
    });
  }

  // ---- On the loop thread ----
  template <class F>
  void Notify(F&& f) {
    auto copy = listeners;
    for (auto* l : copy) {
      if (std::find(listeners.begin(), listeners.end(), l) != listeners.end()) f(*l);
    }
  }
  bool Send(const json& command) {
    if (state != State::kReady && state != State::kConnecting) return false;
    if (commandObserver) commandObserver(command.value("op", std::string()));
    std::lock_guard lock(connMutex);
    if (!conn) return false;
    conn->Send(command.dump(-1, ' ', false, json::error_handler_t::replace));
    return true;
  }
  // Ends the connection from the app's side; OnClosed reports it.
  void Close() {
    if (state == State::kDisconnected || state == State::kClosing) return;
    state = State::kClosing;
    room.reset();
    inLobby = false;
    localActor = 0;
    redirect.reset();
    std::lock_guard lock(connMutex);
    if (conn) conn->Close();
  }
  void OnEvent(std::uint64_t gen, const json& ev);
  // Makes and starts the connection of the current generation; false for a bad address.
  bool Open(const std::string& address);
  void FollowRedirect(const json& ev);
  void NotifyJoinFailed(const std::string& op, int code, const std::string& message) {
    if (op == "joinRandom") {
      Notify([&](RoomListener& l) { l.OnJoinRandomFailed(code, message); });
    } else {
      Notify([&](RoomListener& l) { l.OnJoinRoomFailed(code, message); });
    }
  }
  void OnClosed(std::uint64_t gen, const std::string& reason) {
    if (gen != generation) return;
    bool wasUp = state != State::kDisconnected;
    state = State::kDisconnected;
    room.reset();
    inLobby = false;
    localActor = 0;
    keepAliveGranted = 0;
    {
      std::lock_guard lock(connMutex);
      conn.reset();
    }
    std::string why = shutdownNotice.empty() ? reason : shutdownNotice;
    shutdownNotice.clear();
    // The room's node could not be reached: the join failed, and so did the connection.
    if (redirect) {
      std::string op = redirect->op;
      redirect.reset();
      NotifyJoinFailed(op, codes::kConnectFailed, why);
    }
    if (wasUp) Notify([&](RoomListener& l) { l.OnDisconnected(why); });
  }
  PlayerInfo ParsePlayer(const json& p) const {
    PlayerInfo info;
    info.ActorNumber = p.value("actor", 0);
    info.NickName = p.value("nickname", std::string());
    info.CustomProperties = PropertiesFromJson(p.value("props", json::object()));
    info.IsLocal = info.ActorNumber == localActor;
    return info;
  }
  PlayerInfo* FindPlayer(int actor) {
    if (!room) return nullptr;
    for (auto& p : room->Players) {
      if (p.ActorNumber == actor) return &p;
    }
    return nullptr;
  }
  static void Merge(Properties& into, const Properties& changes) {
    for (const auto& [k, v] : changes) {
      if (v.IsNull()) {
        into.erase(k);
      } else {
        into[k] = v;
      }
    }
  }

  Loop& loop;
  std::vector<RoomListener*> listeners;
  std::string nickname = "Player";
  std::string version = "1.0.0";
  ClientSettings settings;
  State state = State::kDisconnected;
  std::uint64_t generation = 0;
  bool inLobby = false;
  std::optional<RoomInfo> room;
  int localActor = 0;
  double keepAliveGranted = 0;
  std::string shutdownNotice;
  std::string address;  // of the current connection

  // Following a redirect to the node that holds the room: the listeners hear of one join
  // (or of their command's failure), and network time becomes that node's.
  struct Redirect {
    std::string op;  // what the game asked for: "joinRoom" or "joinRandom"
    std::string room;
    std::string claim;  // the seat held there
    bool wasInLobby = false;
    int hops = 0;
  };
  std::optional<Redirect> redirect;
  bool quietLobby = false;  // back in the lobby after a redirected join failed: not news
  std::function<void(const std::string&)> commandObserver;

  ClockEstimate clock;
  double callServerTime = -1.0;  // the stamp of the call being delivered
  std::mutex connMutex;
  // Declared before ioc and so destroyed after it if still set, which is why Shutdown resets it
  // explicitly.
  std::shared_ptr<Connection> conn;
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> work;
  std::thread ioThread;
};

namespace {

template <class Stream>
class WsConnection : public Connection,
                     public std::enable_shared_from_this<WsConnection<Stream>> {
 public:
  // `keep` holds what the stream refers to (the TLS context) for as long as the stream lives.
  template <class... Args>
  WsConnection(std::shared_ptr<RoomClient::Impl> impl, std::uint64_t gen, Url url,
               std::shared_ptr<void> keep, Args&&... streamArgs)
      : impl_(impl), gen_(gen), url_(std::move(url)), keep_(std::move(keep)),
        resolver_(impl->ioc),
        ws_(std::forward<Args>(streamArgs)...), pingTimer_(impl->ioc),
        settings_(impl->settings), hello_({{"op", "hello"},
                                          {"version", impl->version},
                                          {"nickname", impl->nickname}}) {}

  void Start() override {
    auto self = this->shared_from_this();
    resolver_.async_resolve(url_.host, url_.port,
                            [self](beast::error_code ec, tcp::resolver::results_type results) {
                              if (ec) return self->Fail("cannot resolve " + self->url_.host);
                              self->OnResolve(results);
                            });
  }

  // Before the connection opens the text just waits in the queue. Afterwards a write is posted
  // only if none is running, since a running DoWrite chain picks up new entries itself. Text sent
  // after Close or End is dropped.
  void Send(std::string text) override {
    std::lock_guard lock(mutex_);
    if (ended_ || closing_) return;
    ++pending_;
    queue_.push_back(std::move(text));
    if (open_ && !writing_) {
      writing_ = true;
      net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->DoWrite(); });
    }
  }

  void Close() override {
    std::lock_guard lock(mutex_);
    if (ended_ || closing_) return;
    closing_ = true;
    ++pending_;  // the close frame
    // There is no WebSocket session to close politely yet, so the attempt is simply ended. End
    // also resets the count raised above.
    if (!open_) {
      net::post(ws_.get_executor(), [self = this->shared_from_this()] {
        self->End("disconnected");
      });
      return;
    }
    // If a write is running, its chain sends the close frame after the queue has drained, so
    // messages accepted before Close still go out first.
    if (!writing_) {
      writing_ = true;
      net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->DoWrite(); });
    }
  }

 private:
  void OnResolve(const tcp::resolver::results_type& results) {
    auto self = this->shared_from_this();
    auto& layer = beast::get_lowest_layer(ws_);
    // This deadline is lifted only in Handshake, so with TLS the connect and the TLS handshake
    // share it.
    layer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(settings_.connectTimeoutSeconds)));
    layer.async_connect(results, [self](beast::error_code ec, tcp::endpoint) {
      if (ec) return self->Fail("cannot connect: " + ec.message());
      beast::error_code ignored;
      // Sends small frames at once instead of letting TCP gather them. A refusal costs only
      // latency, so the error is ignored.
      beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
      self->OnConnect();
    });
  }

  void OnConnect() {
    auto self = this->shared_from_this();
    // A compile-time branch, because the plain TCP stream has no TLS layer to call these functions
    // on.
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      // Names the host in the handshake, so a server with several certificates can choose the
      // right one. The callback below then requires the certificate to match that same host; both
      // must be set before the handshake starts.
      SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), url_.host.c_str());
      ws_.next_layer().set_verify_callback(ssl::host_name_verification(url_.host));
      ws_.next_layer().async_handshake(ssl::stream_base::client, [self](beast::error_code ec) {
        if (ec) return self->Fail("TLS handshake failed: " + ec.message());
        self->Handshake();
      });
    } else {
      Handshake();
    }
  }

  void Handshake() {
    auto self = this->shared_from_this();
    // The WebSocket stream applies its own timeouts from here on, and Beast requires the TCP
    // stream's timer to be off then, or it would cut a healthy connection.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(settings_.connectTimeoutSeconds));
    // At least 10 seconds, otherwise five ping intervals: an interval of 1 gives 10, an interval
    // of 3 gives 15. A few late pongs therefore do not end the connection.
    t.idle_timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(10.0, 5 * settings_.pingIntervalSeconds)));
    t.keep_alive_pings = true;
    ws_.set_option(t);
    // 4 MiB. A larger message fails the read, which ends the connection.
    ws_.read_message_max(4 << 20);
    ws_.async_handshake(url_.host, url_.path, [self](beast::error_code ec) {
      if (ec) return self->Fail("WebSocket handshake failed: " + ec.message());
      self->OnOpen();
    });
  }

  void OnOpen() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
      ++pending_;
      // In front of whatever was queued while connecting, so the hello is the first message the
      // service sees.
      queue_.push_front(hello_.dump(-1, ' ', false, json::error_handler_t::replace));
      // Claims the writer role before the lock is released, so that a Send from another thread
      // queues its text instead of posting a second write chain.
      writing_ = true;
    }
    DoWrite();
    DoRead();
    SendPing();
    // The second ping follows quickly, to refine the clock estimate early; later ones use the
    // configured interval.
    SchedulePing(0.1);
  }

  void SendPing() { Send(json{{"op", "ping"}, {"t", SteadySeconds()}}.dump()); }

  void SchedulePing(double seconds) {
    pingTimer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds)));
    pingTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      // Set when End cancels the timer, which is what stops the ping cycle.
      if (ec) return;
      {
        std::lock_guard lock(self->mutex_);
        if (self->ended_ || self->closing_) return;
      }
      self->SendPing();
      self->SchedulePing(self->settings_.pingIntervalSeconds);
    });
  }

  // Sends one message and calls itself from the completion handler until the queue is empty, since
  // Beast allows one write at a time. It must be entered only by whoever has set writing_. The
  // lock is released before the stream is used.
  void DoWrite() {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) {
      // The close frame goes out only once the queue is empty. writing_ stays true afterwards, so
      // no further write is started behind it.
      if (closing_ && !closeSent_) {
        closeSent_ = true;
        lock.unlock();
        ws_.async_close(websocket::close_code::normal,
                        [self = this->shared_from_this()](beast::error_code) {
                          self->Written();
                          // The read loop ends with the close answer.
                        });
        return;
      }
      writing_ = false;
      return;
    }
    // async_write refers to the text without copying it, so it has to stay in a member until the
    // handler runs.
    current_ = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    ws_.text(true);
    ws_.async_write(net::buffer(current_),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return self->End("connection lost: " + ec.message());
                      self->Written();
                      self->DoWrite();
                    });
  }

  void Written() {
    std::lock_guard lock(mutex_);
    // End may already have set the count to 0 when a late completion arrives, so it must not drop
    // below that.
    if (pending_ > 0) --pending_;
    if (pending_ == 0) written_.notify_all();
  }

  void DoRead() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // After a proper close the peer's own reason is used, if it gave one; other errors count
        // as a lost connection.
        std::string reason = ec == websocket::error::closed
                                 ? std::string(self->ws_.reason().reason.data(), self->ws_.reason().reason.size())
                                 : "connection lost: " + ec.message();
        if (reason.empty()) reason = "closed by the server";
        return self->End(reason);
      }
      self->OnMessage();
      self->DoRead();
    });
  }

  void OnMessage() {
    auto data = buffer_.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    // With exceptions off, malformed text yields a discarded value instead of a throw. The text is
    // a view into the buffer, so the buffer may be emptied only after parsing.
    json frame = json::parse(text.begin(), text.end(), nullptr, false);
    buffer_.consume(buffer_.size());
    if (frame.is_discarded()) {
      LogWarn("room service sent a frame that is not JSON");
      return;
    }
    // A frame may hold one event or an array of them, handled in order.
    if (frame.is_array()) {
      for (auto& ev : frame) Dispatch(std::move(ev));
    } else {
      Dispatch(std::move(frame));
    }
  }

  void Dispatch(json ev) {
    if (!ev.is_object()) return;
    auto impl = impl_.lock();
    if (!impl) return;
    const auto name = ev.value("ev", std::string());
    if (name == "pong") {
      auto t = ev.find("t");
      auto s = ev.find("serverTime");
      if (t != ev.end() && t->is_number() && s != ev.end() && s->is_number()) {
        impl->clock.Add(t->get<double>(), SteadySeconds(), s->get<double>());
      }
      return;
    }
    if (name == "welcome" && ev.contains("serverTime") && ev["serverTime"].is_number()) {
      auto scale = ev.find("timeScale");
      if (scale != ev.end() && scale->is_number()) impl->clock.SetScale(scale->get<double>());
      impl->clock.Rough(ev["serverTime"].get<double>());
    }
    impl->PostEvent(gen_, std::move(ev));
  }

  void Fail(std::string reason) { End(std::move(reason)); }

  // The single way out for failures, lost connections and closes. The first caller wins: closing
  // the socket makes pending operations fail, and their calls return at the check. Waiters in
  // WaitWritten are released, and the client hears of it through OnClosed on the loop thread.
  void End(std::string reason) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return;
      ended_ = true;
      pending_ = 0;
      queue_.clear();
      written_.notify_all();
    }
    beast::error_code ignored;
    pingTimer_.cancel();
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (auto impl = impl_.lock()) impl->PostClosed(gen_, std::move(reason));
  }

  // Weak, because Impl owns the connection and a strong reference back would keep both alive
  // forever.
  std::weak_ptr<RoomClient::Impl> impl_;
  std::uint64_t gen_;
  Url url_;
  // Declared before ws_ and so destroyed after it, as the TLS stream needs its context to the end.
  std::shared_ptr<void> keep_;
  tcp::resolver resolver_;
  websocket::stream<Stream> ws_;
  net::steady_timer pingTimer_;
  ClientSettings settings_;
  json hello_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  std::string current_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
};

}  // namespace

void RoomClient::Impl::OnEvent(std::uint64_t gen, const json& ev) {
  if (gen != generation) return;
  const std::string name = ev.value("ev", std::string());
  if (name == "welcome") {
    state = State::kReady;
    double maxKeep = ev.value("maxKeepAlive", 0.0);
    keepAliveGranted = std::min(settings.backgroundKeepAliveSeconds, maxKeep);
    if (!redirect) {
      Notify([](RoomListener& l) { l.OnConnectedToMaster(); });
    } else {
      // Sent now rather than behind the hello: the ping sent with the hello is answered
      // first, so the room's clock is known when `joined` arrives.
      json join = {{"op", "joinRoom"}, {"name", redirect->room}};
      if (!redirect->claim.empty()) join["claim"] = redirect->claim;
      Send(join);
    }
  } else if (name == "redirect") {
    FollowRedirect(ev);
  } else if (name == "joinedLobby") {
    inLobby = true;
    if (quietLobby) {
      quietLobby = false;
      return;
    }
    Notify([](RoomListener& l) { l.OnJoinedLobby(); });
  } else if (name == "leftLobby") {
    inLobby = false;
    Notify([](RoomListener& l) { l.OnLeftLobby(); });
  } else if (name == "roomList") {
    std::vector<LobbyRoom> rooms;
    for (const auto& r : ev.value("rooms", json::array())) {
      LobbyRoom lr;
      lr.Name = r.value("name", std::string());
      lr.PlayerCount = r.value("players", 0);
      lr.MaxPlayers = r.value("maxPlayers", 0);
      lr.IsOpen = r.value("open", true);
      lr.CustomProperties = PropertiesFromJson(r.value("props", json::object()));
      rooms.push_back(std::move(lr));
    }
    Notify([&](RoomListener& l) { l.OnRoomListUpdate(rooms); });
  } else if (name == "joined") {
    redirect.reset();
    const json& r = ev.value("room", json::object());
    localActor = ev.value("actor", 0);
    inLobby = false;
    RoomInfo info;
    info.Name = r.value("name", std::string());
    info.IsVisible = r.value("visible", true);
    info.IsOpen = r.value("open", true);
    info.MaxPlayers = r.value("maxPlayers", 4);
    info.CustomProperties = PropertiesFromJson(r.value("props", json::object()));
    for (const auto& k : r.value("lobbyProps", json::array())) {
      if (k.is_string()) info.PropertiesListedInLobby.push_back(k.get<std::string>());
    }
    info.MasterClientId = r.value("master", 0);
    for (const auto& p : r.value("players", json::array())) info.Players.push_back(ParsePlayer(p));
    room = std::move(info);
    if (ev.value("created", false)) Notify([](RoomListener& l) { l.OnCreatedRoom(); });
    Notify([](RoomListener& l) { l.OnJoinedRoom(); });
  } else if (name == "playerEntered") {
    if (!room) return;
    PlayerInfo p = ParsePlayer(ev.value("player", json::object()));
    room->Players.push_back(p);
    Notify([&](RoomListener& l) { l.OnPlayerEnteredRoom(p); });
  } else if (name == "playerLeft") {
    if (!room) return;
    int actor = ev.value("actor", 0);
    PlayerInfo gone;
    gone.ActorNumber = actor;
    auto it = std::find_if(room->Players.begin(), room->Players.end(),
                           [&](const PlayerInfo& p) { return p.ActorNumber == actor; });
    if (it != room->Players.end()) {
      gone = *it;
      room->Players.erase(it);
    }
    int master = ev.value("master", room->MasterClientId);
    // The new master is known before anyone hears of the departure, so a listener that asks
    // "am I the master?" on the departure already gets the answer that holds from now on.
    bool switched = master != room->MasterClientId;
    room->MasterClientId = master;
    if (switched) {
      if (const PlayerInfo* m = FindPlayer(master)) {
        PlayerInfo copy = *m;
        Notify([&](RoomListener& l) { l.OnMasterClientSwitched(copy); });
      }
    }
    if (room) Notify([&](RoomListener& l) { l.OnPlayerLeftRoom(gone); });
  } else if (name == "masterChanged") {
    if (!room) return;
    room->MasterClientId = ev.value("actor", 0);
    if (const PlayerInfo* m = FindPlayer(room->MasterClientId)) {
      PlayerInfo copy = *m;
      Notify([&](RoomListener& l) { l.OnMasterClientSwitched(copy); });
    }
  } else if (name == "roomProps") {
    if (!room) return;
    Properties changed = PropertiesFromJson(ev.value("props", json::object()));
    Merge(room->CustomProperties, changed);
    room->IsOpen = ev.value("open", room->IsOpen);
    room->IsVisible = ev.value("visible", room->IsVisible);
    Notify([&](RoomListener& l) { l.OnRoomPropertiesUpdate(changed); });
  } else if (name == "playerProps") {
    PlayerInfo* p = FindPlayer(ev.value("actor", 0));
    if (!p) return;
    Properties changed = PropertiesFromJson(ev.value("props", json::object()));
    Merge(p->CustomProperties, changed);
    PlayerInfo copy = *p;
    Notify([&](RoomListener& l) { l.OnPlayerPropertiesUpdate(copy, changed); });
  } else if (name == "call") {
    if (!room) return;
    std::string method = ev.value("method", std::string());
    int sender = ev.value("sender", 0);
    std::vector<Value> args;
    for (const auto& a : ev.value("args", json::array())) args.push_back(FromJson(a));
    auto stamp = ev.find("serverTime");
    callServerTime = stamp != ev.end() && stamp->is_number() ? stamp->get<double>() : -1.0;
    Notify([&](RoomListener& l) { l.OnCall(method, sender, args); });
    callServerTime = -1.0;
  } else if (name == "left") {
    room.reset();
    localActor = 0;
    Notify([](RoomListener& l) { l.OnLeftRoom(); });
  } else if (name == "keepAlive") {
    // The service's answer to SetInBackground; nothing to update.
  } else if (name == "shutdown") {
    shutdownNotice = ev.value("message", std::string("the server is shutting down"));
  } else if (name == "error") {
    int code = ev.value("code", 0);
    std::string message = ev.value("message", std::string());
    std::string op = ev.value("op", std::string());
    if (redirect && op == "joinRoom") {
      // The join at the room's node failed: the game hears it as its own command's failure,
      // and is back in the lobby if it was there.
      Redirect r = *redirect;
      redirect.reset();
      if (r.wasInLobby) {
        quietLobby = true;
        Send(json{{"op", "joinLobby"}});
      }
      NotifyJoinFailed(r.op, code, message);
      return;
    }
    if (op == "createRoom") {
      Notify([&](RoomListener& l) { l.OnCreateRoomFailed(code, message); });
    } else if (op == "joinRoom") {
      Notify([&](RoomListener& l) { l.OnJoinRoomFailed(code, message); });
    } else if (op == "joinRandom") {
      Notify([&](RoomListener& l) { l.OnJoinRandomFailed(code, message); });
    } else {
      if (code == codes::kBadVersion || code == codes::kTooManyConnections) shutdownNotice = message;
      Notify([&](RoomListener& l) { l.OnError(code, message, op); });
      // A refused hello leaves a connection that can do nothing: close it, so the next
      // Connect() starts afresh instead of finding a device forever "connecting".
      if (op == "hello" && state == State::kConnecting) {
        shutdownNotice = message;
        Close();
      }
    }
  }
}

const PlayerInfo* RoomInfo::Find(int actorNumber) const {
  for (const auto& p : Players) {
    if (p.ActorNumber == actorNumber) return &p;
  }
  return nullptr;
}

RoomClient::RoomClient(Loop& loop) : impl_(std::make_shared<Impl>(loop)) {}

RoomClient::~RoomClient() {
  // Called while this reference is still held, so the I/O thread is stopped from the owner's side.
  impl_->Shutdown();
  impl_.reset();
}

// Listeners are not owned: each must stay alive until it is removed. One added twice is called
// twice, and a single removal drops both entries.
void RoomClient::AddListener(RoomListener* listener) { impl_->listeners.push_back(listener); }
void RoomClient::RemoveListener(RoomListener* listener) {
  auto& v = impl_->listeners;
  v.erase(std::remove(v.begin(), v.end(), listener), v.end());
}

// Takes effect with the next Connect, whose hello carries it; nothing is sent on a live
// connection. The same holds for the game version.
void RoomClient::SetNickName(std::string nickname) { impl_->nickname = std::move(nickname); }
const std::string& RoomClient::NickName() const { return impl_->nickname; }
void RoomClient::SetGameVersion(std::string version) { impl_->version = std::move(version); }

bool RoomClient::Connect(const ClientSettings& settings) {
  auto& s = *impl_;
  if (s.state == Impl::State::kConnecting || s.state == Impl::State::kReady) return false;
  s.settings = settings;
  ++s.generation;
  s.clock.Reset();
  s.state = Impl::State::kConnecting;
  s.shutdownNotice.clear();
  s.redirect.reset();
  s.quietLobby = false;
  s.Open(settings.url);
  return true;
}

bool RoomClient::Impl::Open(const std::string& to) {
  Url url;
  address = to;
  if (!ParseUrl(to, &url)) {
    PostClosed(generation, "bad service address " + to);
    return false;
  }
  std::shared_ptr<Connection> made;
  if (url.tls) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    boost::system::error_code ec;
    if (settings.caFile.empty()) {
      ctx->set_default_verify_paths(ec);
    } else {
      ctx->load_verify_file(settings.caFile, ec);
    }
    if (ec) {
      PostClosed(generation, "cannot load trusted certificates: " + ec.message());
      return false;
    }
    ctx->set_verify_mode(ssl::verify_peer);
    made = std::make_shared<WsConnection<beast::ssl_stream<beast::tcp_stream>>>(
        shared_from_this(), generation, url, ctx, ioc, *ctx);
  } else {
    made = std::make_shared<WsConnection<beast::tcp_stream>>(shared_from_this(), generation, url,
                                                             nullptr, ioc);
  }
  {
    std::lock_guard lock(connMutex);
    conn = made;
  }
  made->Start();
  return true;
}

void RoomClient::Impl::FollowRedirect(const json& ev) {
  if (state != State::kReady || room) return;
  std::string op = ev.value("op", std::string()) == "joinRandom" ? "joinRandom" : "joinRoom";
  std::string to = ev.value("url", std::string());
  std::string name = ev.value("name", std::string());
  std::string claim = ev.value("claim", std::string());
  Url from, target;
  std::string refused;
  if (name.empty() || !ParseUrl(to, &target)) {
    refused = "the service named a bad address for the room";
  } else if (ParseUrl(address, &from) && from.tls && !target.tls) {
    refused = "the service sent the room to an unencrypted address";
  } else if (redirect && redirect->hops >= 3) {
    refused = "the service sent the room on too many times";
  }
  if (!refused.empty()) {
    // This connection is still up and still where it was (in the lobby too, if it was).
    redirect.reset();
    LogWarn("room redirect refused: " + refused);
    NotifyJoinFailed(op, codes::kConnectFailed, refused);
    return;
  }
  Redirect next;
  next.op = redirect ? redirect->op : op;
  next.wasInLobby = redirect ? redirect->wasInLobby : inLobby;
  next.hops = redirect ? redirect->hops + 1 : 1;
  next.room = name;
  next.claim = claim;
  redirect = next;
  // Events of the old connection are ignored from here on; the new node's clock is learnt
  // afresh before its `joined` arrives (its pong comes first).
  {
    std::lock_guard lock(connMutex);
    if (conn) conn->Close();
  }
  ++generation;
  clock.Reset();
  inLobby = false;
  Open(to);  // still "connected and ready" to the game, which sees nothing of the switch
}

bool RoomClient::IsConnected() const {
  return impl_->state == Impl::State::kConnecting || impl_->state == Impl::State::kReady;
}
bool RoomClient::IsConnectedAndReady() const { return impl_->state == Impl::State::kReady; }

void RoomClient::Disconnect() { impl_->Close(); }

void RoomClient::SetCommandObserver(std::function<void(const std::string&)> observer) {
  impl_->commandObserver = std::move(observer);
}

void RoomClient::JoinLobby() { impl_->Send(json{{"op", "joinLobby"}}); }
void RoomClient::LeaveLobby() { impl_->Send(json{{"op", "leaveLobby"}}); }
bool RoomClient::InLobby() const { return impl_->inLobby; }

void RoomClient::JoinRandomRoom(const Properties& expected, int maxPlayers) {
  json props;
  // Nothing is sent and no failure callback follows, so the log line is the only sign.
  if (!ToJson(expected, &props)) {
    LogWarn("JoinRandomRoom: a property value cannot be sent");
    return;
  }
  impl_->Send(json{{"op", "joinRandom"}, {"props", props}, {"maxPlayers", maxPlayers}});
}

void RoomClient::CreateRoom(const std::string& name, const RoomOptions& options) {
  json props;
  if (!ToJson(options.CustomRoomProperties, &props)) {
    LogWarn("CreateRoom: a property value cannot be sent");
    return;
  }
  impl_->Send(json{{"op", "createRoom"},
                   {"name", name},
                   {"visible", options.IsVisible},
                   {"open", options.IsOpen},
                   {"maxPlayers", options.MaxPlayers},
                   {"props", props},
                   {"lobbyProps", options.CustomRoomPropertiesForLobby}});
}

void RoomClient::JoinRoom(const std::string& name) {
  impl_->Send(json{{"op", "joinRoom"}, {"name", name}});
}

// Only asks: the room stays current until the service answers with its left event.
void RoomClient::LeaveRoom() { impl_->Send(json{{"op", "leaveRoom"}}); }

bool RoomClient::InRoom() const { return impl_->room.has_value(); }
// The pointer, like those of LocalPlayer and NextPlayer, leads into live state and must not be
// kept across loop events.
const RoomInfo* RoomClient::CurrentRoom() const {
  return impl_->room ? &*impl_->room : nullptr;
}
const PlayerInfo* RoomClient::LocalPlayer() const {
  return impl_->room ? impl_->room->Find(impl_->localActor) : nullptr;
}
int RoomClient::LocalActorNumber() const { return impl_->localActor; }
bool RoomClient::IsMasterClient() const {
  // The check for 0 matters because a room described without a master also has 0 there.
  return impl_->room && impl_->localActor != 0 &&
         impl_->room->MasterClientId == impl_->localActor;
}

// The player with the next higher number, wrapping round to the lowest. Among 1, 3 and 4, the one
// after 3 is 4 and after 4 comes 1; the given number need not be present, so 2 gives 3. A lone
// player follows itself.
const PlayerInfo* RoomClient::NextPlayer(int actorNumber) const {
  if (!impl_->room || impl_->room->Players.empty()) return nullptr;
  const PlayerInfo* next = nullptr;
  const PlayerInfo* lowest = nullptr;
  for (const auto& p : impl_->room->Players) {
    if (!lowest || p.ActorNumber < lowest->ActorNumber) lowest = &p;
    if (p.ActorNumber > actorNumber && (!next || p.ActorNumber < next->ActorNumber)) next = &p;
  }
  return next ? next : lowest;
}

bool RoomClient::SetMasterClient(int actorNumber) {
  if (!InRoom()) return false;
  return impl_->Send(json{{"op", "setMaster"}, {"actor", actorNumber}});
}

// The local copy is not changed here; it follows when the service sends the change back as a
// roomProps event. True means the request was handed to the connection.
bool RoomClient::SetRoomProperties(const Properties& changes) {
  json props;
  if (!InRoom() || !ToJson(changes, &props)) return false;
  return impl_->Send(json{{"op", "setRoomProps"}, {"props", props}});
}

bool RoomClient::SetRoomOpenAndVisible(bool open, bool visible) {
  if (!InRoom()) return false;
  return impl_->Send(json{{"op", "setRoomProps"}, {"open", open}, {"visible", visible}});
}

bool RoomClient::SetPlayerProperties(const Properties& changes) {
  json props;
  if (!InRoom() || !ToJson(changes, &props)) return false;
  return impl_->Send(json{{"op", "setPlayerProps"}, {"props", props}});
}

bool RoomClient::Call(const std::string& method, CallTarget target,
                      const std::vector<Value>& args) {
  if (!InRoom()) return false;
  // All arguments are converted before anything is sent, so one that cannot be converted stops the
  // whole call.
  json list = json::array();
  for (const auto& a : args) {
    json j;
    if (!ToJson(a, &j)) {
      LogWarn("Call " + method + ": an argument cannot be sent");
      return false;
    }
    list.push_back(std::move(j));
  }
  return impl_->Send(json{{"op", "call"},
                          {"method", method},
                          {"target", target == CallTarget::kAll ? "all" : "master"},
                          {"args", std::move(list)}});
}

double RoomClient::NetworkTime() const { return impl_->clock.Now(); }
double RoomClient::CallServerTime() const { return impl_->callServerTime; }
double RoomClient::RoundTripSeconds() const { return impl_->clock.Rtt(); }

bool RoomClient::Flush(double timeoutSeconds) {
  std::shared_ptr<Connection> conn;
  {
    std::lock_guard lock(impl_->connMutex);
    // Copies the pointer and releases the lock before waiting, so other users of connMutex are not
    // held up. The copy also keeps the connection alive if OnClosed drops it meanwhile.
    conn = impl_->conn;
  }
  return !conn || conn->WaitWritten(timeoutSeconds);
}

double RoomClient::KeepAliveGranted() const { return impl_->keepAliveGranted; }

void RoomClient::SetInBackground(bool background) {
  // Returning to the foreground sends 0, which withdraws the request. Before the welcome the
  // granted time is still 0, so going to the background then asks for nothing.
  impl_->Send(json{{"op", "keepAlive"},
                   {"seconds", background ? impl_->keepAliveGranted : 0.0}});
}

}  // namespace platform::rooms
