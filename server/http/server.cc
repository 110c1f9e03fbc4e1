// All Beast code of the server lives in this file: it is slow to compile, so it is kept in one
// translation unit that rarely changes.
#include "server/http/server.h"

#include <spdlog/spdlog.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "server/http/ws_plain.h"

namespace server::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// A floating-point duration does not convert implicitly to the clock's integer ticks, so it is
// cast, which drops any fraction of a tick. This lets option values such as 0.5 seconds be used as
// timeouts.
std::chrono::steady_clock::duration Seconds(double s) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(s));
}

// Returns -1 for a character that is not a hex digit; Decode() takes that as the sign to keep the
// escape as plain text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; '+' is a space only in query strings. A bad escape is kept as it stands.
std::string Decode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Both digits must lie inside the string, so a "%4" at the very end is kept literally. For
    // "%2F" the digits are 2 and 15, which gives 2 * 16 + 15 = 47, the character '/'. For "%zz"
    // only the '%' is copied here and the next two rounds copy the letters.
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

// Fills path and query. "/a%20b?x=1&y" gives the path "/a b" and the query x = "1", y = "".
// Splitting comes before decoding, so an encoded '&', '=' or '?' stays part of its value instead
// of acting as a separator.
void SplitTarget(std::string_view target, Request& req) {
  auto q = target.find('?');
  req.path = Decode(target.substr(0, q), false);
  if (q == std::string_view::npos) return;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    std::string key = Decode(pair.substr(0, eq), true);
    std::string value = eq == std::string_view::npos ? "" : Decode(pair.substr(eq + 1), true);
    // A repeated key keeps its last value, and a pair without a key, as between the two signs of
    // "&&", is dropped.
    if (!key.empty()) req.query[key] = value;
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
}

// For both plain and TLS streams the lowest layer is a tcp_stream, so one helper reaches the TCP
// socket of either.
template <class Stream>
tcp::socket& Socket(Stream& s) {
  return beast::get_lowest_layer(s).socket();
}

// Runs the context until it stops, polling while work came within the last `spin` and
// sleeping in the reactor only after that.
void RunSpinning(net::io_context& io, std::chrono::microseconds spin) {
  using Clock = std::chrono::steady_clock;
  auto lastWork = Clock::now();
  // This relies on the work guard made in Start(): poll() on a context with no outstanding work
  // would stop it, and the loop would end while the server is merely idle.
  while (!io.stopped()) {
    if (io.poll() > 0) {
      lastWork = Clock::now();
    } else if (Clock::now() - lastWork > spin) {
      // Blocks until one handler has run or the context is stopped. The time is taken again
      // afterwards because the sleep may have been long, and the old value would end the next
      // polling phase at once.
      io.run_one();
      lastWork = Clock::now();
    }
  }
}

}  // namespace

// State shared by all connections. Sessions hold a plain reference to it, so it must outlive each
// of them, which is why the order of the members below matters.
struct Server::Impl {
  explicit Impl(ServerOptions o) : options(std::move(o)) {
    // At least one context is made even for a thread count of zero or less, so iocs[0], which
    // carries the acceptor, and the modulo in Next() are valid.
    for (int i = 0; i < std::max(1, options.threads); ++i) {
      iocs.push_back(std::make_unique<net::io_context>(1));
    }
  }
  // One io_context per thread: a connection lives on one thread, so its handlers need no
  // strand, and threads do not contend for one scheduler queue.
  net::io_context& Next() { return *iocs[nextIoc++ % iocs.size()]; }

  ServerOptions options;
  Metrics metrics;
  // Points into the registry above, which owns the object for its whole life; set once in the
  // Server constructor.
  Counter* httpRequests = nullptr;
  Gauge* wsOpen = nullptr;
  std::vector<std::shared_ptr<HttpService>> services;
  std::map<std::string, std::shared_ptr<WsService>> wsServices;
  std::optional<ssl::context> tls;
  // Guards only the live map. Unregister() takes it, also from a session's destructor, so neither
  // Finish() nor the last release of a session may happen while it is held.
  std::mutex liveMutex;
  // Keyed by the raw address because a destructor can no longer produce a shared_ptr to its own
  // object. The weak_ptr keeps the map from prolonging a session's life and yields null for one
  // that is already being destroyed.
  std::unordered_map<SessionBase*, std::weak_ptr<SessionBase>> live;
  std::vector<std::thread> threads;
  bool running = false;
  int port = 0;
  PlainWsContext plainWs;
  // Declared last so that they (and every handler holding a session) go first.
  std::vector<std::unique_ptr<net::io_context>> iocs;
  // Without a guard, run() returns as soon as its context has nothing pending, so a thread with no
  // connections yet would end right after the start.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  // Needs no lock: Accept() first runs in Start() before the threads exist, and after that only in
  // handlers of iocs[0].
  std::size_t nextIoc = 0;
  std::optional<tcp::acceptor> acceptor;

  void Accept();
  void Register(SessionBase* c, std::weak_ptr<SessionBase> w) {
    std::lock_guard lock(liveMutex);
    live.emplace(c, std::move(w));
  }
  void Unregister(SessionBase* c) {
    std::lock_guard lock(liveMutex);
    live.erase(c);
  }
};

namespace {

template <class Stream>
class WsSession : public SessionBase, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  WsSession(Server::Impl& impl, Stream&& stream, std::string remote, WsService* service)
      : impl_(impl), ws_(std::move(stream)), remote_(std::move(remote)), service_(service),
        batch_(service->BatchAsJsonArray()) {}

  // Covers a session that is destroyed without having gone through Finish(); erasing an address
  // that is not in the map does nothing.
  ~WsSession() override { impl_.Unregister(this); }

  void Run(bhttp::request<bhttp::string_body> req) {
    // The deadline set for the HTTP read travels with the moved stream and would cut the WebSocket
    // off later; from here on the WebSocket layer keeps its own timers.
    beast::get_lowest_layer(ws_).expires_never();
    ApplyTimeout(impl_.options.wsIdleSeconds);
    ws_.read_message_max(impl_.options.maxWsMessageBytes);
    // Each message goes out as one frame instead of being split to the size of the write buffer.
    ws_.auto_fragment(false);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(bhttp::field::server, "dorir29-server");
    }));
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
      self->OnAccept(ec);
    });
  }

  // Queues a text message and starts a writer if none is active. Messages sent after Close(), or
  // after the session has finished, are dropped silently. The string is shared, so one text can be
  // queued for many sessions without copying.
  void Send(std::shared_ptr<const std::string> text) override {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      if (closing_ || finished_) return;
      queuedBytes_ += text->size();
      queue_.push_back(std::move(text));
      // A peer that does not read is dropped rather than allowed to grow the queue without end.
      if (queuedBytes_ > kMaxQueuedBytes) {
        // The limit is 8 << 20 = 8388608 bytes waiting, not counting the message being written.
        // Going over it discards the whole backlog, including the message just added, so the close
        // is the next thing the writer sends.
        queue_.clear();
        queuedBytes_ = 0;
        closing_ = true;
        closeReason_ = "too slow";
      }
      // The writer is claimed under the lock but started after it is released, because DoWrite()
      // may run right here and locks the same mutex.
      start = ClaimWriterLocked();
    }
    if (start) StartWrite();
  }

  // Messages queued earlier are still sent first, since DoWrite() sends the close only once the
  // queue is empty. The first call sets the reason; later ones do nothing.
  void Close(std::string reason) override {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      if (closing_ || finished_) return;
      closing_ = true;
      closeReason_ = std::move(reason);
      start = ClaimWriterLocked();
    }
    if (start) StartWrite();
  }

  void SetIdleTimeout(double seconds) override {
    // The stream may be touched only on its own thread, so a call from elsewhere is handed over
    // and takes effect a little later.
    net::post(ws_.get_executor(), [self = this->shared_from_this(), seconds] {
      self->ApplyTimeout(seconds);
    });
  }

  const std::string& RemoteAddress() const override { return remote_; }

  void Post(std::function<void()> task) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), task = std::move(task)] {
      task();
    });
  }

  void ForceFinish() override { Finish(); }

 private:
  static constexpr std::size_t kMaxQueuedBytes = 8u << 20;

  void ApplyTimeout(double seconds) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    t.idle_timeout = Seconds(seconds);
    // With pings on, a peer that is quiet but still answers stays connected; the idle timeout ends
    // only connections that have gone dead.
    t.keep_alive_pings = true;
    ws_.set_option(t);
  }

  void OnAccept(beast::error_code ec) {
    if (ec) {
      Finish();
      return;
    }
    impl_.wsOpen->Add(1);
    // Remembers that the gauge was raised, so that Finish() lowers it only for sessions that got
    // through the handshake.
    counted_ = true;
    auto self = this->shared_from_this();
    // Registered before the service sees the session, so that Stop() can find it from then on. The
    // lock in Register() is released again before Open() runs.
    impl_.Register(this, self);
    peer_ = service_->Open(self);
    DoRead();
  }

  void DoRead() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      Finish();
      return;
    }
    if (peer_ && ws_.got_text()) {
      auto data = buffer_.cdata();
      // The view points into buffer_, which is emptied right after the call, so a peer that needs
      // the text later must copy it.
      peer_->OnMessage(std::string_view(static_cast<const char*>(data.data()), data.size()));
    } else if (peer_) {
      peer_->OnMessage(std::string_view());  // binary frames are not part of any protocol here
    }
    buffer_.consume(buffer_.size());
    // The next read starts only after OnMessage() has returned, so a peer gets its messages one at
    // a time and in order.
    DoRead();
  }

  // The caller must hold mutex_. Whoever gets true must call StartWrite(); all others rely on the
  // active writer to pick up what they queued. This keeps a single write outstanding, as Beast
  // requires of a stream.
  bool ClaimWriterLocked() {
    if (writing_) return false;
    writing_ = true;
    return true;
  }

  // On the connection's own thread the write starts at once; from another thread it is posted.
  void StartWrite() {
    auto executor = ws_.get_executor();
    // The executor is type-erased; target() gives null if it holds another type, and the write is
    // then posted.
    auto* own = executor.template target<net::io_context::executor_type>();
    if (own && own->running_in_this_thread()) {
      DoWrite();
    } else {
      net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->DoWrite(); });
    }
  }

  // One step of the write loop: takes what is queued, writes it and is called again on completion.
  // It runs on the connection's thread and only for the holder of the writer claim.
  void DoWrite() {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) {
      if (closing_ && !closeSent_ && !finished_) {
        closeSent_ = true;
        std::string reason = closeReason_;
        lock.unlock();
        websocket::close_reason cr(websocket::close_code::normal);
        // A close frame carries at most 125 bytes, two of them the code, so a longer reason has to
        // be cut to fit.
        cr.reason = reason.substr(0, 120);
        ws_.async_close(cr, [self = this->shared_from_this()](beast::error_code) {
          // The read loop sees the close and finishes the session.
        });
        // writing_ stays true here, so no further write can be started behind the close frame.
        return;
      }
      // Cleared under the same lock that saw the empty queue. A Send() therefore either queued its
      // message before this check or finds the claim free and starts a new writer, and no message
      // is left waiting.
      writing_ = false;
      return;
    }
    inFlight_.clear();
    // Waiting messages are joined into one JSON array: {"a":1} and {"b":2} become
    // [{"a":1},{"b":2}]. A lone message goes out without brackets, so the receiver must accept
    // both forms, and each message must be a complete JSON value.
    if (batch_ && queue_.size() > 1) {
      // Two brackets plus one comma per message; for two messages of 7 bytes this reserves 18
      // while 17 are used, so the string does not grow on the way.
      std::size_t total = 2;
      for (const auto& m : queue_) total += m->size() + 1;
      std::string joined;
      joined.reserve(total);
      joined.push_back('[');
      for (const auto& m : queue_) {
        if (joined.size() > 1) joined.push_back(',');
        joined += *m;
      }
      joined.push_back(']');
      inFlight_.push_back(std::make_shared<const std::string>(std::move(joined)));
      queue_.clear();
    } else {
      inFlight_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    // Counted anew from what still waits: nothing after a batch, otherwise the messages behind the
    // one just taken.
    queuedBytes_ = 0;
    for (const auto& m : queue_) queuedBytes_ += m->size();
    lock.unlock();
    ws_.text(true);
    // async_write does not copy the text; inFlight_ keeps it alive until the next DoWrite(), which
    // runs only after this write has completed.
    ws_.async_write(net::buffer(*inFlight_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) {
                        std::lock_guard l(self->mutex_);
                        self->queue_.clear();
                        self->writing_ = false;
                        self->closing_ = true;
                        return;  // the read side fails too and finishes the session
                      }
                      self->DoWrite();
                    });
  }

  // Ends the session exactly once, whether reached from a failed handshake, a failed read or
  // ForceFinish(). It does not close the socket itself; that happens when the last reference to
  // the session goes.
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      queue_.clear();
    }
    if (counted_) impl_.wsOpen->Add(-1);
    impl_.Unregister(this);
    if (peer_) {
      // Called without the lock, so the peer may call Send() or Close() from here; both return at
      // once because finished_ is set.
      peer_->OnClose();
      // Open() was given a shared_ptr to this session. If the peer keeps it, the two hold each
      // other, and dropping the peer here breaks the cycle.
      peer_.reset();
    }
  }

  Server::Impl& impl_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::string remote_;
  // Not owned; the service map in Impl keeps it alive.
  WsService* service_;
  bool batch_;
  std::shared_ptr<WsPeer> peer_;
  bool counted_ = false;
  std::mutex mutex_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedBytes_ = 0;
  std::vector<std::shared_ptr<const std::string>> inFlight_;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool finished_ = false;
  std::string closeReason_;
};

// Plain connections: Beast answers the upgrade, then the socket goes to the lean session of
// ws_plain.cc, which writes all that is queued for a connection in one system call.
template <>
class WsSession<PlainStream> : public std::enable_shared_from_this<WsSession<PlainStream>> {
 public:
  WsSession(Server::Impl& impl, PlainStream&& stream, std::string remote, WsService* service)
      : impl_(impl), ws_(std::move(stream)), remote_(std::move(remote)), service_(service) {}

  // This object only carries the handshake. Idle timeout and pings are off because the session
  // that takes the socket over gets its idle time from plainWs.
  void Run(bhttp::request<bhttp::string_body> req) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
      res.set(bhttp::field::server, "dorir29-server");
    }));
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
      // Nothing has been counted or registered yet, so dropping the last reference is all the
      // cleanup needed.
      if (ec) return;
      StartPlainWebSocket(self->impl_.plainWs, self->ws_.next_layer().release_socket(),
                          std::move(self->remote_), self->service_);
    });
  }

 private:
  Server::Impl& impl_;
  websocket::stream<PlainStream> ws_;
  std::string remote_;
  WsService* service_;
};

// One HTTP connection, handled as a cycle of DoRead(), OnRead() and Write(). The next request is
// read only after the answer to the previous one has been written, so pipelined requests are
// answered in order. The session dies when no handler or pending service reply holds it.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Server::Impl& impl, Stream&& stream, std::string remote)
      : impl_(impl), stream_(std::move(stream)), remote_(std::move(remote)) {}

  void Run() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // Bounds the handshake, so a client that connects and then stays silent does not hold the
      // connection open.
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(10));
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->DoRead();
                              });
    } else {
      DoRead();
    }
  }

 private:
  void DoRead() {
    // Beast reads as much as the buffer has room for, at least 512 bytes: without room made
    // first, a 2 KB request would take several reads.
    if (buffer_.capacity() < kReadRoom) buffer_.reserve(kReadRoom);
    // A parser serves a single message, so each request gets a fresh one, and the limits must be
    // set on it again before reading.
    parser_.emplace();
    parser_->body_limit(impl_.options.maxHttpBodyBytes);
    parser_->header_limit(16 * 1024);
    beast::get_lowest_layer(stream_).expires_after(Seconds(impl_.options.httpIdleSeconds));
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        self->OnRead(ec);
                      });
  }

  void OnRead(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream) {
      Shutdown();
      return;
    }
    // The rest of the oversized request is still unread and could not be told apart from a next
    // request, so the connection is closed after the answer.
    if (ec == bhttp::error::body_limit || ec == bhttp::error::header_limit) {
      Response r;
      r.status = 413;
      r.body = R"({"error":"request too large"})";
      Write(std::move(r), false, 11);
      return;
    }
    // Covers timeouts and broken connections; returning releases the last reference, which closes
    // the socket.
    if (ec) return;
    auto req = parser_->release();
    if (websocket::is_upgrade(req)) {
      Request probe;
      SplitTarget(std::string_view(req.target().data(), req.target().size()), probe);
      // The path must match a registered endpoint exactly, after percent-decoding and without the
      // query.
      auto it = impl_.wsServices.find(probe.path);
      if (it == impl_.wsServices.end()) {
        Response r;
        r.status = 404;
        r.body = R"({"error":"no such endpoint"})";
        Write(std::move(r), false, req.version());
        return;
      }
      // The stream is moved out, so this session must not touch it again; it ends when this
      // handler returns.
      std::make_shared<WsSession<Stream>>(impl_, std::move(stream_), remote_, it->second.get())
          ->Run(std::move(req));
      return;
    }
    // Upgrades return before this point and are not counted, while the health and metrics pages
    // are.
    impl_.httpRequests->Add();
    Request r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    SplitTarget(r.target, r);
    for (const auto& f : req) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Names are in lower case, so services must look them up that way. Of a repeated header the
      // last value remains.
      r.headers[name] = std::string(f.value());
    }
    r.body = std::move(req.body());
    r.remoteAddress = remote_;
    bool keepAlive = req.keep_alive();
    unsigned version = req.version();
    // Answered before the services are asked, so a service cannot take over this path or the
    // metrics page.
    if (r.path == "/healthz") {
      Response res;
      res.contentType = "text/plain";
      res.body = "ok\n";
      Write(std::move(res), keepAlive, version);
      return;
    }
    if (r.path == "/metrics") {
      Response res;
      res.contentType = "text/plain; version=0.0.4";
      res.body = impl_.metrics.Render();
      Write(std::move(res), keepAlive, version);
      return;
    }
    for (auto& service : impl_.services) {
      // Services are asked in the order they were added, and the first that accepts the path gets
      // the request.
      if (!service->Handles(r.path)) continue;
      auto self = this->shared_from_this();
      // Only the first reply is written. A second one would put an extra response on the
      // connection, and the client would take it for the answer to its next request.
      auto once = std::make_shared<std::atomic<bool>>(false);
      service->Handle(r, [self, once, keepAlive, version](Response res) {
        if (once->exchange(true)) return;
        // An answer given on the session's own thread (a read served at once) is written at
        // once; one from another thread is handed over.
        auto executor = self->stream_.get_executor();
        auto* own = executor.template target<net::io_context::executor_type>();
        if (own && own->running_in_this_thread()) {
          self->Write(std::move(res), keepAlive, version);
          return;
        }
        // The stream belongs to its own thread; writing from the service's thread would race with
        // the handlers there.
        net::post(executor, [self, res = std::move(res), keepAlive, version]() mutable {
          self->Write(std::move(res), keepAlive, version);
        });
      });
      return;
    }
    Response res;
    res.status = 404;
    res.body = R"({"error":"not found"})";
    Write(std::move(res), keepAlive, version);
  }

  // The head is written by hand and sent with the body in one call: for a small answer,
  // Beast's general serializer cost as much as all the rest of the request.
  void Write(Response r, bool keepAlive, unsigned version) {
    auto out = std::make_shared<Outgoing>();
    std::string& head = out->head;
    head.reserve(192);
    head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(r.status);
    head += ' ';
    beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(r.status));
    head.append(reason.data(), reason.size());
    head += "\r\nServer: dorir29-server\r\nContent-Type: ";
    head += r.contentType;
    for (const auto& [name, value] : r.headers) {
      head += "\r\n";
      head += name;
      head += ": ";
      head += value;
    }
    head += "\r\nContent-Length: ";
    head += std::to_string(r.body.size());
    // HTTP/1.0 closes by default and HTTP/1.1 keeps the connection, so the header is sent only
    // when the choice differs from the default of the version.
    if (version == 10 && keepAlive) head += "\r\nConnection: keep-alive";
    if (version != 10 && !keepAlive) head += "\r\nConnection: close";
    head += "\r\n\r\n";
    out->body = std::move(r.body);
    // The buffers only point at the two strings; the completion handler captures out so that they
    // live until the write is done.
    std::array<net::const_buffer, 2> buffers{net::buffer(out->head), net::buffer(out->body)};
    net::async_write(
        stream_, buffers,
        [self = this->shared_from_this(), out, keepAlive](beast::error_code ec, std::size_t) {
          if (ec) return;
          if (!keepAlive) {
            self->Shutdown();
            return;
          }
          // What is left in the buffer is the start of the next request.
          self->DoRead();
        });
  }

  void Shutdown() {
    beast::error_code ec;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // Waits at most two seconds for the peer's part of the TLS shutdown; the handler is empty
      // and serves only to keep the session alive until then.
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      // Closes only the sending side, so the answer already written still reaches the client ahead
      // of the end of the stream. An error here means the peer has already gone and is ignored.
      Socket(stream_).shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  struct Outgoing {
    std::string head;
    std::string body;
  };
  static constexpr std::size_t kReadRoom = 8192;

  Server::Impl& impl_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string remote_;
};

}  // namespace

// Keeps one accept outstanding; each completion starts the next. The new socket is bound to the
// context from Next(), while this handler runs on the acceptor's own context, iocs[0].
void Server::Impl::Accept() {
  acceptor->async_accept(Next(), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // Stop() closes the acceptor, which ends the loop here.
      if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
      // Out of descriptors and the like: log, pause a little, go on accepting.
      spdlog::warn("accept failed: {}", ec.message());
      // The handler holds the timer, since destroying it would cancel the wait. Without the pause,
      // a lasting error would make this loop spin.
      auto timer = std::make_shared<net::steady_timer>(*iocs[0], std::chrono::milliseconds(50));
      timer->async_wait([this, timer](beast::error_code) {
        if (acceptor && acceptor->is_open()) Accept();
      });
      return;
    }
    beast::error_code ignored;
    // Small messages are sent at once instead of being held back to be merged with later ones.
    socket.set_option(tcp::no_delay(true), ignored);
    auto endpoint = socket.remote_endpoint(ignored);
    // The lookup fails if the peer has already disconnected; the session still starts and its
    // first read ends it.
    std::string remote = ignored ? std::string("unknown") : endpoint.address().to_string();
    if (tls) {
      std::make_shared<HttpSession<TlsStream>>(*this, TlsStream(std::move(socket), *tls),
                                               std::move(remote))
          ->Run();
    } else {
      std::make_shared<HttpSession<PlainStream>>(*this, PlainStream(std::move(socket)),
                                                 std::move(remote))
          ->Run();
    }
    Accept();
  });
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  impl_->httpRequests =
      &impl_->metrics.AddCounter("dorir29_http_requests_total", "Plain HTTP requests served.");
  impl_->wsOpen =
      &impl_->metrics.AddGauge("dorir29_websocket_connections", "Open WebSocket connections.");
  auto& plain = impl_->plainWs;
  plain.maxMessageBytes = impl_->options.maxWsMessageBytes;
  plain.idleSeconds = impl_->options.wsIdleSeconds;
  plain.sendRing = impl_->options.sendRing;
  // Plain and TLS WebSocket sessions count into the same gauge.
  plain.open = impl_->wsOpen;
  // The raw pointer is enough because plainWs is itself a member of the Impl it points to.
  plain.registerSession = [impl = impl_.get()](SessionBase* c, std::weak_ptr<SessionBase> w) {
    impl->Register(c, std::move(w));
  };
  plain.unregisterSession = [impl = impl_.get()](SessionBase* c) { impl->Unregister(c); };
  impl_->metrics.AddGaugeFunction("dorir29_process_resident_bytes",
                                  "Resident memory of the server process.",
                                  [] { return static_cast<double>(ResidentBytes()); });
}

Server::~Server() { Stop(); }

void Server::AddService(std::shared_ptr<HttpService> service) {
  // Connection threads walk this list without a lock, so services must be added before Start().
  // The same holds for the WebSocket services below.
  impl_->services.push_back(std::move(service));
}

void Server::AddWebSocketService(const std::string& path, std::shared_ptr<WsService> service) {
  impl_->wsServices[path] = std::move(service);
}

// Loads the TLS files, opens the listening socket and then starts one thread per context. On
// failure it returns false, with the reason in error if that is not null, and no thread has been
// started.
bool Server::Start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (impl_->running) return fail("already running");
  const auto& o = impl_->options;
  // TLS is used when both files are given; naming just one is an error rather than a silent fall
  // back to plain connections.
  if (!o.tlsCertFile.empty() || !o.tlsKeyFile.empty()) {
    if (o.tlsCertFile.empty() || o.tlsKeyFile.empty()) {
      return fail("TLS needs both a certificate file and a key file");
    }
    try {
      impl_->tls.emplace(ssl::context::tls_server);
      impl_->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                              ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                              ssl::context::no_tlsv1_1);
      impl_->tls->use_certificate_chain_file(o.tlsCertFile);
      impl_->tls->use_private_key_file(o.tlsKeyFile, ssl::context::pem);
    } catch (const std::exception& e) {
      impl_->tls.reset();
      return fail(std::string("cannot load the TLS certificate or key: ") + e.what());
    }
  }
  try {
    auto address = net::ip::make_address(o.bindAddress);
    tcp::endpoint endpoint(address, static_cast<unsigned short>(o.port));
    impl_->acceptor.emplace(*impl_->iocs[0]);
    impl_->acceptor->open(endpoint.protocol());
    // Must be set before bind(); it lets a restarted server take the port while old connections on
    // it are still in TIME_WAIT.
    impl_->acceptor->set_option(net::socket_base::reuse_address(true));
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen(net::socket_base::max_listen_connections);
    // With port 0 the system picks a free one, so the real number is read back for Port().
    impl_->port = impl_->acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    impl_->acceptor.reset();
    return fail(std::string("cannot listen on ") + o.bindAddress + ":" + std::to_string(o.port) +
                ": " + e.what());
  }
  impl_->running = true;
  impl_->Accept();
  for (auto& ioc : impl_->iocs) {
    impl_->guards.push_back(net::make_work_guard(*ioc));
    impl_->threads.emplace_back([this, io = ioc.get(), spin = o.spinMicroseconds] {
      // An exception thrown by a handler leaves run() but does not stop the context, so the thread
      // logs it and goes back to work; other connections on this thread carry on.
      for (;;) {
        try {
          if (spin <= 0) {
            io->run();
            return;
          }
          RunSpinning(*io, std::chrono::microseconds(spin));
          return;
        } catch (const std::exception& e) {
          spdlog::error("server thread: {}", e.what());
        }
      }
    });
  }
  return true;
}

int Server::Port() const { return impl_->port; }

// Must not be called from one of the server's own threads, because it joins them. A second call,
// such as the one from the destructor, returns at once.
void Server::Stop() {
  if (!impl_->running) return;
  impl_->running = false;
  // The acceptor is used by handlers on iocs[0], so it is closed there rather than from this
  // thread.
  net::post(*impl_->iocs[0], [this] {
    beast::error_code ec;
    if (impl_->acceptor) impl_->acceptor->close(ec);
  });
  for (auto& [path, service] : impl_->wsServices) service->Shutdown();
  std::vector<std::shared_ptr<SessionBase>> open;
  {
    std::lock_guard lock(impl_->liveMutex);
    for (auto& [ptr, weak] : impl_->live) {
      // Sessions are collected first and closed after the lock is released: dropping the last
      // reference under it would run a destructor that locks liveMutex again.
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) c->Close("server shutting down");
  open.clear();
  // Give the close handshakes a moment; peers that do not answer are cut off below.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(impl_->liveMutex);
      if (impl_->live.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  impl_->guards.clear();
  // stop() makes the threads return even though reads and timers are still pending; removing the
  // guards alone would wait for those to finish.
  for (auto& ioc : impl_->iocs) ioc->stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  {
    std::lock_guard lock(impl_->liveMutex);
    for (auto& [ptr, weak] : impl_->live) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  // The threads are joined, so no handler can run beside this call, and the remaining peers still
  // get their OnClose().
  for (auto& c : open) c->ForceFinish();
}

namespace {
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

// Call this before any thread is created: new threads inherit the mask, and a thread with these
// signals unblocked could receive one and end the process instead of leaving it to sigwait().
void Server::BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void Server::WaitForSignal() {
  sigset_t set = StopSignals();
  // sigwait() needs the signals blocked in the waiting thread, so they are blocked here even if
  // BlockStopSignals() was not called.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  spdlog::info("signal {}: shutting down", sig);
  // Runs on the waiting thread as ordinary code, not inside a signal handler, so it may lock, log
  // and join.
  Stop();
}

Metrics& Server::GetMetrics() { return impl_->metrics; }
const ServerOptions& Server::Options() const { return impl_->options; }

}  // namespace server::http
