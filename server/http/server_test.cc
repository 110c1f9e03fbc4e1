#include "server/http/server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace server::http {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

class EchoHttp : public HttpService {
 public:
  bool Handles(std::string_view path) const override { return path.starts_with("/echo"); }
  void Handle(const Request& r, Responder respond) override {
    // Answer from another thread, as a database-backed service would.
    std::thread([r, respond] {
      Response res;
      res.body = r.method + " " + r.path + " q=" + (r.query.count("q") ? r.query.at("q") : "") +
                 " body=" + r.body + " from=" + r.remoteAddress;
      respond(res);
    }).detach();
  }
};

class EchoPeer : public WsPeer {
 public:
  explicit EchoPeer(std::shared_ptr<WsConnection> c) : c_(std::move(c)) {}
  void OnMessage(std::string_view text) override {
    if (text == "burst") {
      for (int i = 0; i < 50; ++i) c_->Send(std::make_shared<std::string>(std::to_string(i)));
      return;
    }
    if (text == "flood") {
      // More than a socket takes at once: the rest waits for the reader.
      for (int i = 0; i < 2000; ++i) {
        c_->Send(
            std::make_shared<std::string>(std::to_string(next_++) + ":" + std::string(1000, 'x')));
      }
      return;
    }
    if (text == "bye") {
      c_->Close("bye");
      return;
    }
    c_->Send(std::make_shared<std::string>(std::string(text)));
  }
  void OnClose() override { c_.reset(); }
  std::shared_ptr<WsConnection> c_;
  int next_ = 0;
};

// Every message goes to every open connection, so one flush writes many connections.
class CastWs : public WsService {
 public:
  class Peer : public WsPeer {
   public:
    Peer(CastWs* cast, std::shared_ptr<WsConnection> c) : cast_(cast), c_(std::move(c)) {}
    void OnMessage(std::string_view text) override {
      if (text == "move") cast_->MoveNextToFirst(*c_);
      cast_->Cast(text);
    }
    void OnClose() override { cast_->Forget(c_.get()); }
    CastWs* cast_;
    std::shared_ptr<WsConnection> c_;
  };
  std::shared_ptr<WsPeer> Open(std::shared_ptr<WsConnection> c) override {
    std::lock_guard lock(mutex_);
    all_.push_back(c);
    return std::make_shared<Peer>(this, std::move(c));
  }
  bool BatchAsJsonArray() const override { return true; }
  void Cast(std::string_view text) {
    std::lock_guard lock(mutex_);
    // A flood is two megabytes, more than the sockets take at once.
    int count = text == "f" ? 200 : 1;
    std::size_t bytes = text == "f" ? kBytes : text == "s" ? kSmallBytes : 10;
    for (int i = 0; i < count; ++i) {
      auto m = std::make_shared<const std::string>(
          std::string(text) + ":" + std::to_string(next_++) + ":" + std::string(bytes, 'x'));
      for (auto& c : all_) c->Send(m);
    }
  }
  static constexpr std::size_t kBytes = 10000;
  static constexpr std::size_t kSmallBytes = 1000;
  void Forget(WsConnection* c) {
    std::lock_guard lock(mutex_);
    std::erase_if(all_, [c](const auto& p) { return p.get() == c; });
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return all_.size();
  }
  void MoveNextToFirst(WsConnection& c) {
    std::lock_guard lock(mutex_);
    c.ShareThreadWith(*all_.front());
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<WsConnection>> all_;
  int next_ = 0;
};

class EchoWs : public WsService {
 public:
  std::shared_ptr<WsPeer> Open(std::shared_ptr<WsConnection> c) override {
    return std::make_shared<EchoPeer>(std::move(c));
  }
  bool BatchAsJsonArray() const override { return true; }
};

bhttp::response<bhttp::string_body> Get(int port, const std::string& target,
                                        const std::string& body = "") {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  bhttp::request<bhttp::string_body> req(body.empty() ? bhttp::verb::get : bhttp::verb::post,
                                         target, 11);
  req.set(bhttp::field::host, "127.0.0.1");
  req.body() = body;
  req.prepare_payload();
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(stream, buffer, res);
  return res;
}

TEST(HttpServer, RoutesHealthMetricsServicesAndUnknownPaths) {
  Server server(ServerOptions{});
  server.AddService(std::make_shared<EchoHttp>());
  server.GetMetrics().AddCounter("test_things_total", "Things.").Add(3);
  ASSERT_TRUE(server.Start());
  ASSERT_GT(server.Port(), 0);

  auto health = Get(server.Port(), "/healthz");
  EXPECT_EQ(health.result_int(), 200);
  EXPECT_EQ(health.body(), "ok\n");

  auto echo = Get(server.Port(), "/echo/a%20b?q=x+y%21", "payload");
  EXPECT_EQ(echo.result_int(), 200);
  EXPECT_EQ(echo.body(), "POST /echo/a b q=x y! body=payload from=127.0.0.1");

  EXPECT_EQ(Get(server.Port(), "/nothing").result_int(), 404);

  auto metrics = Get(server.Port(), "/metrics").body();
  EXPECT_NE(metrics.find("# TYPE test_things_total counter\ntest_things_total 3\n"),
            std::string::npos);
  EXPECT_NE(metrics.find("dorir29_http_requests_total 4"), std::string::npos) << metrics;
  server.Stop();
}

// Counts from many threads land in per-thread slots; every reader sees their exact sum.
TEST(HttpServer, MetricsSumWhatManyThreadsCount) {
  Metrics metrics;
  Counter& counter = metrics.AddCounter("test_counted_total", "Counted.");
  Histogram& histogram = metrics.AddHistogram("test_seconds", "Timed.", {0.001, 0.01});
  std::vector<std::thread> threads;
  for (int t = 0; t < 20; ++t) {  // more threads than slots: some share one
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        counter.Add(2);
        histogram.Observe(t % 3 == 0 ? 0.0005 : t % 3 == 1 ? 0.005 : 1.0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter.Value(), 40000u);
  // Seven threads at 0.5 ms, seven at 5 ms, six at a second.
  EXPECT_EQ(histogram.Cumulative(), (std::vector<std::uint64_t>{7000, 14000, 20000}));
  EXPECT_EQ(histogram.Count(), 20000u);
  EXPECT_NEAR(histogram.Sum(), 7 * 0.5 + 7 * 5 + 6 * 1000.0, 1e-6);
  std::string page = metrics.Render();
  EXPECT_NE(page.find("test_counted_total 40000"), std::string::npos) << page;
  EXPECT_NE(page.find("test_seconds_count 20000"), std::string::npos) << page;
}

TEST(HttpServer, RefusesOversizedBodies) {
  ServerOptions o;
  o.maxHttpBodyBytes = 100;
  Server server(o);
  server.AddService(std::make_shared<EchoHttp>());
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(Get(server.Port(), "/echo", std::string(1000, 'x')).result_int(), 413);
  EXPECT_EQ(Get(server.Port(), "/echo", "small").result_int(), 200);
}

// Answers at once, on the I/O thread that read the request.
class InlineHttp : public HttpService {
 public:
  bool Handles(std::string_view path) const override { return path.starts_with("/now"); }
  void Handle(const Request& r, Responder respond) override {
    Response res;
    res.status = r.path == "/now/missing" ? 404 : 200;
    res.contentType = "text/plain";
    res.headers.emplace_back("Cache-Control", "no-store");
    res.body = r.method + " " + r.path + " " + r.body;
    respond(std::move(res));
  }
};

// Everything the server sends until it closes the connection, after writing `raw`.
std::string Exchange(int port, const std::string& raw) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  net::write(socket, net::buffer(raw));
  std::string out;
  beast::error_code ec;
  char chunk[4096];
  for (;;) {
    std::size_t n = socket.read_some(net::buffer(chunk), ec);
    if (ec) break;
    out.append(chunk, n);
  }
  return out;
}

TEST(HttpServer, KeepAlivePipelinedAndHttp10Answers) {
  Server server(ServerOptions{});
  server.AddService(std::make_shared<InlineHttp>());
  server.AddService(std::make_shared<EchoHttp>());
  ASSERT_TRUE(server.Start());

  // Three requests in one write on one connection, answered inline and from another thread;
  // the last asks to close. Each answer comes, in order, with its own length.
  std::string out = Exchange(server.Port(),
                             "GET /now/a HTTP/1.1\r\nHost: x\r\n\r\n"
                             "POST /echo/b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nxyz"
                             "PUT /now/missing HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
                             "Connection: close\r\n\r\nhi");
  std::string first =
      "HTTP/1.1 200 OK\r\nServer: dorir29-server\r\nContent-Type: text/plain\r\n"
      "Cache-Control: no-store\r\nContent-Length: 11\r\n\r\nGET /now/a ";
  ASSERT_EQ(out.substr(0, first.size()), first) << out;
  std::size_t second = out.find("HTTP/1.1 200 OK\r\n", first.size());
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_NE(out.find("\r\n\r\nPOST /echo/b q= body=xyz from=127.0.0.1", second), std::string::npos)
      << out;
  std::string last =
      "HTTP/1.1 404 Not Found\r\nServer: dorir29-server\r\nContent-Type: text/plain\r\n"
      "Cache-Control: no-store\r\nContent-Length: 19\r\nConnection: close\r\n\r\n"
      "PUT /now/missing hi";
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;

  // HTTP/1.0 without keep-alive: one answer in that version, then the server closes.
  out = Exchange(server.Port(), "GET /now/old HTTP/1.0\r\n\r\n");
  EXPECT_EQ(out,
            "HTTP/1.0 200 OK\r\nServer: dorir29-server\r\nContent-Type: text/plain\r\n"
            "Cache-Control: no-store\r\nContent-Length: 13\r\n\r\nGET /now/old ");
  server.Stop();
}

void EchoBatchingAndClose(int spin) {
  ServerOptions options;
  options.spinMicroseconds = spin;
  Server server(options);
  server.AddWebSocketService("/echo-ws", std::make_shared<EchoWs>());
  ASSERT_TRUE(server.Start());
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), server.Port()));
  ws.handshake("127.0.0.1", "/echo-ws");
  ws.write(net::buffer(std::string("hello")));
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "hello");
  buffer.clear();

  // A burst leaves in order, single frames and JSON arrays of the rest.
  ws.write(net::buffer(std::string("burst")));
  std::string seen;
  int values = 0;
  while (values < 50) {
    ws.read(buffer);
    std::string frame = beast::buffers_to_string(buffer.data());
    buffer.clear();
    if (frame.front() == '[') frame = frame.substr(1, frame.size() - 2);
    seen += (seen.empty() ? "" : ",") + frame;
    values = 1 + static_cast<int>(std::count(seen.begin(), seen.end(), ','));
  }
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(seen, expected);

  ws.write(net::buffer(std::string("bye")));
  beast::error_code ec;
  ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws.reason().reason, "bye");
}

// Threads that sleep in the reactor at once, and threads that poll a while first, serve the
// same and stop when asked.
TEST(HttpServer, WebSocketEchoBatchingAndClose) {
  for (int spin : {0, 200}) {
    SCOPED_TRACE("spin " + std::to_string(spin));
    EchoBatchingAndClose(spin);
  }
}

struct WsClient {
  explicit WsClient(int port, int receiveBuffer = 0, const char* path = "/echo-ws") : ws(ioc) {
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.open(tcp::v4());
    if (receiveBuffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws.handshake("127.0.0.1", path);
  }
  std::string Read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws;
};

// A lost message fails a test instead of hanging it: after a while the clients' sockets are
// shut, so their blocking reads fail.
class Watchdog {
 public:
  explicit Watchdog(std::vector<std::unique_ptr<WsClient>>& clients)
      : thread_([this, &clients] {
          std::unique_lock lock(mutex_);
          if (wake_.wait_for(lock, std::chrono::seconds(120), [this] { return done_; })) return;
          for (auto& c : clients) {
            ::shutdown(beast::get_lowest_layer(c->ws).socket().native_handle(), SHUT_RDWR);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// Splits a frame that may be a JSON array of batched messages.
std::vector<std::string> Messages(std::string frame) {
  std::vector<std::string> out;
  if (!frame.empty() && frame.front() == '[') frame = frame.substr(1, frame.size() - 2);
  std::size_t start = 0;
  for (;;) {
    auto comma = frame.find(',', start);
    out.push_back(frame.substr(start, comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

TEST(HttpServer, WebSocketFramesFragmentsPingsAndSizeLimit) {
  ServerOptions o;
  o.maxWsMessageBytes = 20000;
  Server server(o);
  server.AddWebSocketService("/echo-ws", std::make_shared<EchoWs>());
  ASSERT_TRUE(server.Start());
  WsClient c(server.Port());

  // A message in three fragments comes back whole.
  c.ws.write_some(false, net::buffer(std::string("frag")));
  c.ws.write_some(false, net::buffer(std::string("men")));
  c.ws.write_some(true, net::buffer(std::string("ted")));
  EXPECT_EQ(c.Read(), "fragmented");

  // Lengths in each header form, and one larger than the first read buffer.
  for (std::size_t size : {125u, 126u, 65u, 300u, 5000u, 19990u}) {
    std::string big(size, 'a');
    big.back() = 'z';
    c.ws.write(net::buffer(big));
    EXPECT_EQ(c.Read(), big) << size;
  }

  // A ping is answered with its own payload.
  std::string pong;
  c.ws.control_callback([&](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::pong) pong = std::string(payload);
  });
  c.ws.ping("are you there");
  c.ws.write(net::buffer(std::string("after ping")));
  EXPECT_EQ(c.Read(), "after ping");
  EXPECT_EQ(pong, "are you there");

  // Too large, even when each fragment is small: closed with "message too big".
  c.ws.write_some(false, net::buffer(std::string(15000, 'b')));
  c.ws.write_some(true, net::buffer(std::string(15000, 'b')));
  beast::flat_buffer buffer;
  beast::error_code ec;
  c.ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(c.ws.reason().code, websocket::close_code::too_big);
}

TEST(HttpServer, WebSocketRefusesUnmaskedClientFrames) {
  Server server(ServerOptions{});
  server.AddWebSocketService("/echo-ws", std::make_shared<EchoWs>());
  ASSERT_TRUE(server.Start());
  WsClient c(server.Port());
  auto& socket = beast::get_lowest_layer(c.ws).socket();
  const unsigned char unmasked[] = {0x81, 0x02, 'h', 'i'};
  net::write(socket, net::buffer(unmasked));
  unsigned char reply[4] = {};
  net::read(socket, net::buffer(reply));
  EXPECT_EQ(reply[0], 0x88);  // a close frame
  EXPECT_EQ(reply[1], 2 + 14);
  EXPECT_EQ((reply[2] << 8) | reply[3], 1002);  // protocol error
}

TEST(HttpServer, WebSocketKeepsOrderWhenTheReaderFallsBehind) {
  Server server(ServerOptions{});
  server.AddWebSocketService("/echo-ws", std::make_shared<EchoWs>());
  ASSERT_TRUE(server.Start());
  WsClient c(server.Port(), 64 * 1024);
  // Six megabytes are asked for before anything is read: the socket fills up and the server
  // goes on queueing behind what it could not write yet.
  for (int i = 0; i < 3; ++i) c.ws.write(net::buffer(std::string("flood")));
  int expected = 0;
  while (expected < 6000) {
    for (const auto& m : Messages(c.Read())) {
      ASSERT_EQ(m, std::to_string(expected) + ":" + std::string(1000, 'x'));
      ++expected;
    }
  }
  c.ws.write(net::buffer(std::string("bye")));
  beast::flat_buffer buffer;
  beast::error_code ec;
  c.ws.read(buffer, ec);
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(c.ws.reason().reason, "bye");
}

// Writes of many connections batched into one system call, and each on its own, lose
// nothing and keep every connection's order, also for a reader that is far behind.
TEST(HttpServer, WebSocketFanOutKeepsOrderWithAndWithoutTheSendRing) {
  for (bool ring : {true, false}) {
    SCOPED_TRACE(ring ? "ring" : "no ring");
    ServerOptions options;
    options.sendRing = ring;
    // Client 0 neither reads nor answers pings for the whole test, which on a slow machine
    // may take longer than the usual idle limit.
    options.wsIdleSeconds = 300;
    Server server(options);
    auto cast = std::make_shared<CastWs>();
    server.AddWebSocketService("/cast-ws", cast);
    ASSERT_TRUE(server.Start());
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < 5; ++i) {
      clients.push_back(std::make_unique<WsClient>(server.Port(), 64 * 1024, "/cast-ws"));
    }
    Watchdog watchdog(clients);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cast->Count() < clients.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(cast->Count(), clients.size());
    for (auto& c : clients) c->ws.write(net::buffer(std::string("hi")));
    std::vector<int> seen(clients.size(), 0);
    const int hellos = static_cast<int>(clients.size());
    const int trickle = 5000;
    // Every cast is numbered; its number says which kind it was.
    auto tagOf = [&](int n) -> std::string {
      return n < hellos ? "hi" : n < hellos + trickle ? "s" : "f";
    };
    // Reads whole frames until message `end` has come; a frame may hold several kinds.
    auto expectUpTo = [&](WsClient& c, int& expected, int end) {
      while (expected < end) {
        for (const auto& m : Messages(c.Read())) {
          const std::string tag = tagOf(expected);
          ASSERT_TRUE(m.starts_with(tag + ":" + std::to_string(expected) + ":"))
              << m.substr(0, 40) << " instead of message " << expected;
          ASSERT_EQ(m.size(), tag.size() + std::to_string(expected).size() + 2 +
                                  (tag == "f"   ? CastWs::kBytes
                                   : tag == "s" ? CastWs::kSmallBytes
                                                : 10));
          ++expected;
        }
      }
    };
    for (std::size_t i = 0; i < clients.size(); ++i) {
      ASSERT_NO_FATAL_FAILURE(expectUpTo(*clients[i], seen[i], hellos));
    }
    // Small messages one at a time, so that each leaves on its own (the ring gathers those),
    // until the socket of client 0, which reads nothing, is full (past the kernel's largest
    // send buffer) part-way through one.
    for (int k = 0; k < trickle; ++k) {
      clients[1]->ws.write(net::buffer(std::string("s")));
      ASSERT_NO_FATAL_FAILURE(expectUpTo(*clients[1], seen[1], hellos + k + 1));
    }
    for (std::size_t i = 2; i < clients.size(); ++i) {
      ASSERT_NO_FATAL_FAILURE(expectUpTo(*clients[i], seen[i], hellos + trickle));
    }
    // Two floods; client 0 still reads nothing. What the server holds for it then stays a
    // few megabytes below the limit at which a peer that does not read is dropped.
    for (int round = 0; round < 2; ++round) {
      clients[1]->ws.write(net::buffer(std::string("f")));
      for (std::size_t i = 1; i < clients.size(); ++i) {
        ASSERT_NO_FATAL_FAILURE(
            expectUpTo(*clients[i], seen[i], hellos + trickle + 200 * (round + 1)));
      }
    }
    ASSERT_NO_FATAL_FAILURE(expectUpTo(*clients[0], seen[0], hellos + trickle + 400));
    server.Stop();
  }
}

// Connections asked to move onto another's thread do so between two reads; what was sent to
// them meanwhile, and what they send right after, keeps its order.
TEST(HttpServer, WebSocketConnectionsMoveThreadsWithoutLosingOrder) {
  Server server(ServerOptions{});  // two I/O threads: of three connections two differ
  auto cast = std::make_shared<CastWs>();
  server.AddWebSocketService("/cast-ws", cast);
  ASSERT_TRUE(server.Start());
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<WsClient>(server.Port(), 0, "/cast-ws"));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cast->Count() < clients.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(cast->Count(), clients.size());
  Watchdog watchdog(clients);
  // The two later ones move next to the first while all three keep talking.
  std::vector<std::thread> writers;
  for (std::size_t c = 0; c < clients.size(); ++c) {
    writers.emplace_back([&, c] {
      for (int i = 0; i < 300; ++i) {
        clients[c]->ws.write(net::buffer(std::string(c > 0 && i % 100 == 0 ? "move" : "m")));
      }
    });
  }
  for (auto& w : writers) w.join();
  // Everyone sees every message once, numbered in the one order they were cast.
  for (auto& c : clients) {
    int expected = 0;
    while (expected < 900) {
      for (const auto& m : Messages(c->Read())) {
        auto colon = m.find(':');
        ASSERT_NE(colon, std::string::npos) << m;
        ASSERT_EQ(std::stoi(m.substr(colon + 1)), expected) << m;
        ++expected;
      }
    }
  }
  // The moved ones still answer and close cleanly.
  for (auto& c : clients) {
    beast::error_code ec;
    c->ws.close(websocket::close_code::normal, ec);  // waits for the server's answer
    EXPECT_FALSE(ec) << ec.message();
  }
  server.Stop();
}

TEST(HttpServer, WebSocketDropsAPeerThatSendsNothing) {
  ServerOptions o;
  o.wsIdleSeconds = 0.4;
  Server server(o);
  server.AddWebSocketService("/echo-ws", std::make_shared<EchoWs>());
  ASSERT_TRUE(server.Start());
  WsClient quiet(server.Port());
  // Reading answers the server's pings, so this one stays...
  WsClient polite(server.Port());
  std::string pings;
  polite.ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) pings += "p";
  });
  beast::get_lowest_layer(polite.ws).expires_after(std::chrono::milliseconds(1500));
  beast::flat_buffer buffer;
  beast::error_code ec;
  polite.ws.async_read(buffer, [&](beast::error_code e, std::size_t) { ec = e; });
  polite.ioc.run();
  EXPECT_EQ(ec, beast::error::timeout);
  EXPECT_GE(pings.size(), 2u);
  // ...while the one that never read nor wrote was cut off long ago.
  auto& raw = beast::get_lowest_layer(quiet.ws).socket();
  timeval patience{3, 0};  // a server that never drops it fails the test instead of hanging it
  setsockopt(raw.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::array<char, 64> sink;
  boost::system::error_code end;
  while (!end) raw.read_some(net::buffer(sink), end);
  EXPECT_EQ(end, net::error::eof);
}

TEST(HttpServer, UnknownWebSocketPathIsRefused) {
  Server server(ServerOptions{});
  ASSERT_TRUE(server.Start());
  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), server.Port()));
  beast::error_code ec;
  ws.handshake("127.0.0.1", "/nowhere", ec);
  EXPECT_TRUE(ec);
}

TEST(HttpServer, ReportsPortInUseAndBadTlsFiles) {
  Server first(ServerOptions{});
  ASSERT_TRUE(first.Start());
  ServerOptions o;
  o.port = first.Port();
  Server second(o);
  std::string error;
  EXPECT_FALSE(second.Start(&error));
  EXPECT_NE(error.find("cannot listen"), std::string::npos);

  ServerOptions t;
  t.tlsCertFile = "/nonexistent/cert.pem";
  t.tlsKeyFile = "/nonexistent/key.pem";
  Server third(t);
  EXPECT_FALSE(third.Start(&error));
  EXPECT_NE(error.find("TLS"), std::string::npos);
}

TEST(HttpServer, ServesWebSocketAndHttpOverTls) {
  auto dir = std::filesystem::temp_directory_path() / ("dorir29-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ServerOptions o;
  o.tlsCertFile = cert;
  o.tlsKeyFile = key;
  Server server(o);
  server.AddWebSocketService("/echo-ws", std::make_shared<EchoWs>());
  ASSERT_TRUE(server.Start());

  net::io_context ioc;
  net::ssl::context ctx(net::ssl::context::tls_client);
  ctx.load_verify_file(cert);
  ctx.set_verify_mode(net::ssl::verify_peer);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc, ctx);
  beast::get_lowest_layer(ws).connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), server.Port()));
  ws.next_layer().handshake(net::ssl::stream_base::client);
  ws.handshake("127.0.0.1", "/echo-ws");
  ws.write(net::buffer(std::string("secure")));
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "secure");
  ws.close(websocket::close_code::normal);
  server.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace server::http
