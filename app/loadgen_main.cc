// dorir29-loadgen: loads the room service. Fills rooms of four, has every client send calls to
// all at a steady rate, times each call from send to its echo, and prints what it saw plus the
// server's own figures from /metrics.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "server/http/file_limit.h"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

namespace {

// Steady clock seconds, so clock adjustments cannot bend a latency. The values compare only within
// this machine's run, which is enough as a call's send time comes back to the process that sent
// it.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// On loopback a sender's kernel also runs the receiver's network stack, so the server would
// pay for its clients' receive processing, which clients on other machines do themselves.
// Steering loopback receive work to CPUs of this tool's own puts it there. Those CPUs are kept
// apart from the tool's I/O threads: when both share CPUs, the tool saturates first and its
// own queueing is what gets measured. Undone at exit.
class LoopbackSteering {
 public:
  static constexpr const char* kPath = "/sys/class/net/lo/queues/rx-0/rps_cpus";

  // Steers to `receiveCpus` of the CPUs this process may run on (0: a third of them) and moves
  // the process onto the rest; false with the reason when it cannot.
  bool Apply(int receiveCpus, std::string* error, std::string* receiveList,
             std::string* threadList) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
      *error = "cannot read this process's CPUs";
      return false;
    }
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
    }
    int n = static_cast<int>(cpus.size());
    // With 12 CPUs the default is 4; with 2 it is 1, because the max lifts 2 / 3 = 0.
    if (receiveCpus == 0) receiveCpus = std::max(1, n / 3);
    // At least one CPU must be left for the threads, so a single CPU, or a request for all of
    // them, is refused before anything is changed.
    if (n < 2 || receiveCpus >= n) {
      *error = fmt::format("{} receive CPUs need more than the {} this tool may use (taskset)",
                           receiveCpus, n);
      return false;
    }
    cpu_set_t receive, threads;
    CPU_ZERO(&receive);
    CPU_ZERO(&threads);
    // cpus is in ascending order, so the lowest ones take the receive work and the rest run the
    // threads.
    for (int i = 0; i < n; ++i) {
      bool rx = i < receiveCpus;
      CPU_SET(cpus[i], rx ? &receive : &threads);
      std::string* list = rx ? receiveList : threadList;
      *list += (list->empty() ? "" : ",") + std::to_string(cpus[i]);
    }
    // The mask is hexadecimal in comma-separated groups of 32 CPUs, the highest group first.
    std::string mask;
    // The last receive CPU is the highest, so its group is the first one written. Receive CPUs 0
    // and 33 give "00000002,00000001": bit 1 of group 1, then bit 0 of group 0.
    for (int group = cpus[receiveCpus - 1] / 32; group >= 0; --group) {
      std::uint32_t bits = 0;
      for (int b = 0; b < 32; ++b) {
        if (CPU_ISSET(group * 32 + b, &receive)) bits |= std::uint32_t{1} << b;
      }
      mask += fmt::format("{}{:08x}", mask.empty() ? "" : ",", bits);
    }
    {
      // The old mask must be read before the new one is written, or the destructor would have
      // nothing to put back.
      std::ifstream in(kPath);
      if (!in || !std::getline(in, previous_)) {
        *error = fmt::format("cannot read {}", kPath);
        return false;
      }
    }
    if (!Write(mask)) {
      *error = fmt::format("cannot write {} (needs root)", kPath);
      return false;
    }
    // Set before the next step, which can still fail: the mask is already changed by now, and the
    // destructor must restore it in that case too.
    applied_ = true;
    // Threads started later inherit this.
    if (sched_setaffinity(0, sizeof threads, &threads) != 0) {
      *error = "cannot move this tool off its receive CPUs";
      return false;
    }
    return true;
  }

  // Runs on main's early returns as well as at its end. If Apply never got as far as writing, the
  // system setting is left alone.
  ~LoopbackSteering() {
    if (applied_) Write(previous_);
  }

 private:
  static bool Write(const std::string& mask) {
    std::ofstream out(kPath);
    out << mask << "\n";
    // The stream buffers the text, so a refusal by the kernel shows only once it is flushed;
    // without this the result would be read too early.
    out.flush();
    return static_cast<bool>(out);
  }
  std::string previous_;
  bool applied_ = false;
};

struct Shard {
  std::vector<float> latencies;  // seconds
  std::vector<float> sentAt;     // seconds since the window opened, one per latency
  std::uint64_t delivered = 0;   // call events received
  std::uint64_t sent = 0;
  std::uint64_t echoed = 0;
  std::uint64_t errors = 0;
  std::vector<std::string> errorSamples;
  // Setup joins, from the joinRoom sent to the joined event: at the room's node, and sent on
  // from another node (the redirect and the new connection included).
  std::vector<float> directJoins;
  std::vector<float> redirectedJoins;
};

// A node of the room service: ws://HOST:PORT[/rooms].
struct Endpoint {
  tcp::endpoint address;
  std::string host;
  std::string path;
};

bool ParseEndpoint(const std::string& url, Endpoint* out) {
  if (url.rfind("ws://", 0) != 0) return false;
  std::string rest = url.substr(5);
  auto slash = rest.find('/');
  std::string hostPort = rest.substr(0, slash);
  out->path = slash == std::string::npos ? "/rooms" : rest.substr(slash);
  auto colon = hostPort.rfind(':');
  out->host = hostPort.substr(0, colon);
  int port = colon == std::string::npos ? 80 : std::atoi(hostPort.c_str() + colon + 1);
  boost::system::error_code ec;
  auto address = net::ip::make_address(out->host == "localhost" ? "127.0.0.1" : out->host, ec);
  if (ec || port <= 0 || port > 65535) return false;
  out->address = tcp::endpoint(address, static_cast<unsigned short>(port));
  return true;
}

struct Shared {
  std::vector<Endpoint> nodes;
  std::string runTag;
  double period = 0.2;
  std::atomic<int> connecting{0};
  std::atomic<int> connected{0};
  std::atomic<int> joined{0};
  std::atomic<int> failed{0};
  std::atomic<bool> measuring{false};
  double windowStart = 0;
  std::atomic<bool> sending{false};
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Room r lives on node r % nodes (its creator connects there); its other players connect to
  // the nodes after it in turn, so with several nodes most are sent on to the room's node.
  Client(net::io_context& ioc, Shared& shared, Shard& shard, int index)
      : ioc_(ioc), shared_(shared), shard_(shard), index_(index), timer_(ioc), retry_(ioc) {
    int nodes = static_cast<int>(shared.nodes.size());
    target_ = shared.nodes[(index / 4 + index % 4) % nodes];
  }

  void Start() {
    shared_.connecting.fetch_add(1);
    Open();
  }

  // phase is a delay in seconds before the first call. Different delays spread the clients over
  // the period, so they do not all send at the same moment.
  void StartCalls(double phase) {
    timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(phase)));
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Tick();
    });
  }

  void Stop() {
    timer_.cancel();
    retry_.cancel();
    if (open_) {
      open_ = false;
      conn_->ws.async_close(websocket::close_code::normal,
                            [self = shared_from_this(), c = conn_](beast::error_code) {});
    }
  }

  bool Joined() const { return joined_; }

 private:
  // One WebSocket connection; a redirect replaces it, and the old one's handlers, which keep
  // it alive until they have run, see that it is no longer current.
  struct Conn {
    explicit Conn(net::io_context& ioc) : ws(ioc) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
  };

  // Four neighbouring indexes share a room: clients 4 to 7 all get number 1. The run tag sets this
  // run's rooms apart from those of another.
  std::string RoomName() const { return fmt::format("lg-{}-{}", shared_.runTag, index_ / 4); }

  void Open() {
    conn_ = std::make_shared<Conn>(ioc_);
    queue_.clear();
    writing_ = false;
    auto self = shared_from_this();
    auto c = conn_;
    beast::get_lowest_layer(c->ws).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(c->ws).async_connect(target_.address, [self, c](beast::error_code ec) {
      if (c != self->conn_) return;
      if (ec) return self->Fail("connect: " + ec.message());
      beast::error_code ignored;
      beast::get_lowest_layer(c->ws).socket().set_option(tcp::no_delay(true), ignored);
      beast::get_lowest_layer(c->ws).expires_never();
      c->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
      c->ws.async_handshake(self->target_.host, self->target_.path, [self, c](beast::error_code ec2) {
        if (c != self->conn_) return;
        if (ec2) return self->Fail("handshake: " + ec2.message());
        if (!self->redirected_) {
          self->shared_.connecting.fetch_sub(1);
          self->shared_.connected.fetch_add(1);
        }
        self->open_ = true;
        self->Send(json{{"op", "hello"}, {"version", "1.0.0"},
                        {"nickname", fmt::format("lg{}", self->index_)}}
                       .dump());
        self->Read();
      });
    });
  }

  void Tick() {
    // Returning without setting the timer again is what ends the series of calls.
    if (!shared_.sending.load(std::memory_order_relaxed) || !open_) return;
    // On the first call the schedule starts from now; 0 marks that it has not begun.
    next_ = next_ == 0 ? Now() : next_;
    double t = Now();
    // The arguments are a sequence number and the send time. The time comes back in the echo, so
    // no table of pending calls is needed. It is taken before queueing, so waiting behind earlier
    // writes counts as latency.
    Send(fmt::format(R"({{"op":"call","method":"LG","target":"all","args":[{},{}]}})", seq_++,
                     json(t).dump()));
    if (shared_.measuring.load(std::memory_order_relaxed)) ++shard_.sent;
    // The next time is counted from the schedule, not from now, so delays do not add up and lower
    // the rate. With a period of 0.2, a call due at 10.0 but made at 10.03 is followed after 0.17
    // seconds. A client more than a period late waits 0 and catches up.
    next_ += shared_.period;
    double wait = std::max(0.0, next_ - Now());
    timer_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(wait)));
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Tick();
    });
  }

  // A websocket stream allows one write at a time, so text is queued and a new chain of writes
  // starts only if none is running.
  void Send(std::string text) {
    queue_.push_back(std::move(text));
    if (!writing_) Write();
  }

  void Write() {
    if (queue_.empty() || !open_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    auto c = conn_;
    c->ws.async_write(net::buffer(current_),
                      [self = shared_from_this(), c](beast::error_code ec, std::size_t) {
                        if (c != self->conn_) return;
                        if (ec) return self->Fail("write: " + ec.message());
                        self->Write();
                      });
  }

  void Read() {
    auto c = conn_;
    c->ws.async_read(c->buffer, [self = shared_from_this(), c](beast::error_code ec, std::size_t) {
      if (c != self->conn_) return;
      if (ec) {
        if (self->open_) self->Fail("read: " + ec.message());
        return;
      }
      self->OnFrame();
      self->Read();
    });
  }

  void OnFrame() {
    auto& buffer = conn_->buffer;
    auto data = buffer.cdata();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (!OnCallsOnly(text)) {
      json frame = json::parse(text.begin(), text.end(), nullptr, false);
      auto c = conn_;
      if (frame.is_array()) {
        for (auto& ev : frame) {
          OnEvent(ev);
          if (c != conn_) break;  // sent on to another node
        }
      } else {
        OnEvent(frame);
      }
      c->buffer.consume(c->buffer.size());
      return;
    }
    buffer.consume(buffer.size());
  }
  // Under load nearly every frame holds nothing but our own calls, in the one form the server
  // writes them; reading those without building a document keeps the loadgen from being what
  // is measured. False (nothing counted) for anything else, which takes the full parse.
  bool OnCallsOnly(std::string_view text) {
    static constexpr std::string_view kEvent = R"("ev":")";
    static constexpr std::string_view kCall = R"({"ev":"call","method":"LG","sender":)";
    std::size_t events = 0, calls = 0;
    for (auto p = text.find(kEvent); p != std::string_view::npos; p = text.find(kEvent, p + 1)) {
      ++events;
    }
    struct Seen {
      int sender;
      double sentAt;
    };
    std::array<Seen, 64> seen{};
    for (auto p = text.find(kCall); p != std::string_view::npos; p = text.find(kCall, p + 1)) {
      if (calls == seen.size()) return false;
      const char* c = text.data() + p + kCall.size();
      const char* end = text.data() + text.size();
      char* after = nullptr;
      long sender = std::strtol(c, &after, 10);
      static constexpr std::string_view kArgs = R"(,"args":[)";
      if (after == c || static_cast<std::size_t>(end - after) < kArgs.size() ||
          std::string_view(after, kArgs.size()) != kArgs) {
        return false;
      }
      c = after + kArgs.size();
      std::strtoll(c, &after, 10);  // the sequence number
      if (after == c || after >= end || *after != ',') return false;
      c = after + 1;
      double sentAt = std::strtod(c, &after);
      if (after == c || after >= end || *after != ']') return false;
      seen[calls++] = {static_cast<int>(sender), sentAt};
    }
    if (calls == 0 || calls != events) return false;
    bool measuring = shared_.measuring.load(std::memory_order_relaxed);
    if (!measuring) return true;
    double now = Now();
    for (std::size_t i = 0; i < calls; ++i) {
      ++shard_.delivered;
      if (seen[i].sender == actor_) {
        shard_.latencies.push_back(static_cast<float>(now - seen[i].sentAt));
        shard_.sentAt.push_back(static_cast<float>(seen[i].sentAt - shared_.windowStart));
        ++shard_.echoed;
      }
    }
    return true;
  }

  void SendJoin() {
    joinSent_ = Now();
    json join = {{"op", "joinRoom"}, {"name", RoomName()}};
    if (!claim_.empty()) join["claim"] = claim_;
    Send(join.dump());
  }

  void OnEvent(const json& ev) {
    if (!ev.is_object()) return;
    const std::string& name = ev.value("ev", std::string());
    if (name == "call") {
      bool measuring = shared_.measuring.load(std::memory_order_relaxed);
      if (measuring) ++shard_.delivered;
      if (ev.value("sender", 0) == actor_ && measuring) {
        const auto& args = ev["args"];
        if (args.is_array() && args.size() == 2 && args[1].is_number()) {
          shard_.latencies.push_back(static_cast<float>(Now() - args[1].get<double>()));
          shard_.sentAt.push_back(
              static_cast<float>(args[1].get<double>() - shared_.windowStart));
          ++shard_.echoed;
        }
      }
    } else if (name == "welcome") {
      if (index_ % 4 == 0) {
        Send(json{{"op", "createRoom"}, {"name", RoomName()}, {"visible", false},
                  {"maxPlayers", 4}}.dump());
      } else if (resumeJoin_) {
        resumeJoin_ = false;
        Send(json{{"op", "joinRoom"}, {"name", RoomName()}, {"claim", claim_}}.dump());
      } else {
        SendJoin();
      }
    } else if (name == "redirect") {
      // The room lives on another node: go there and take the seat held for us. The time of
      // the join runs on.
      Endpoint to;
      if (redirected_ || !ParseEndpoint(ev.value("url", std::string()), &to)) {
        return Fail("bad redirect: " + ev.dump());
      }
      redirected_ = true;
      claim_ = ev.value("claim", std::string());
      double sent = joinSent_;
      beast::error_code ignored;
      beast::get_lowest_layer(conn_->ws).socket().close(ignored);
      open_ = false;
      target_ = to;
      Open();
      joinSent_ = sent;
      resumeJoin_ = true;
    } else if (name == "joined") {
      actor_ = ev.value("actor", 0);
      joined_ = true;
      shared_.joined.fetch_add(1);
      if (index_ % 4 != 0) {
        (redirected_ ? shard_.redirectedJoins : shard_.directJoins)
            .push_back(static_cast<float>(Now() - joinSent_));
      }
    } else if (name == "error") {
      if (ev.value("code", 0) == 21 && ev.value("op", "") == "joinRoom" && retries_++ < 1200) {
        // The creator is not in yet: try again shortly.
        retry_.expires_after(std::chrono::milliseconds(50));
        retry_.async_wait([self = shared_from_this()](beast::error_code ec) {
          if (!ec) self->SendJoin();
        });
        return;
      }
      ++shard_.errors;
      if (shard_.errorSamples.size() < 5) shard_.errorSamples.push_back(ev.dump());
    }
  }

  void Fail(const std::string& why) {
    if (!open_ && !redirected_) shared_.connecting.fetch_sub(1);
    open_ = false;
    shared_.failed.fetch_add(1);
    ++shard_.errors;
    if (shard_.errorSamples.size() < 5) shard_.errorSamples.push_back(why);
    timer_.cancel();
    retry_.cancel();
  }

  net::io_context& ioc_;
  Shared& shared_;
  Shard& shard_;
  int index_;
  Endpoint target_;
  std::shared_ptr<Conn> conn_;
  net::steady_timer timer_;
  net::steady_timer retry_;
  std::deque<std::string> queue_;
  std::string current_;
  bool writing_ = false;
  bool open_ = false;
  bool joined_ = false;
  bool redirected_ = false;
  bool resumeJoin_ = false;
  std::string claim_;
  double joinSent_ = 0;
  int actor_ = 0;
  int retries_ = 0;
  std::uint64_t seq_ = 0;
  double next_ = 0;
};

// Times joins while the load runs: a host makes a room of two on one node, and a joiner
// connected to that node, or with several nodes every other time to the next one (and so sent
// on), joins it. From the joinRoom sent to the joined event; a redirect's new connection is
// part of it. Blocking calls on a thread of its own.
class JoinProber {
 public:
  JoinProber(const Shared& shared, double perSecond) : shared_(shared), perSecond_(perSecond) {}

  void Run(const std::atomic<bool>& stop) {
    double next = Now();
    for (int k = 0; !stop.load(); ++k) {
      int n = static_cast<int>(shared_.nodes.size());
      bool across = n > 1 && k % 2 == 1;
      int home = (k / 2) % n;
      try {
        Probe(k, shared_.nodes[home], shared_.nodes[across ? (home + 1) % n : home], across);
      } catch (const std::exception& e) {
        ++errors;
        if (errorSamples.size() < 3) errorSamples.push_back(std::string("probe: ") + e.what());
      }
      next += 1.0 / perSecond_;
      double wait = next - Now();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
  }

  std::vector<float> direct;
  std::vector<float> across;
  int errors = 0;
  std::vector<std::string> errorSamples;

 private:
  using Ws = websocket::stream<tcp::socket>;

  std::unique_ptr<Ws> Connect(const Endpoint& e) {
    auto ws = std::make_unique<Ws>(ioc_);
    ws->next_layer().connect(e.address);
    ws->next_layer().set_option(tcp::no_delay(true));
    timeval tv{5, 0};
    setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws->handshake(e.host, e.path);
    ws->write(net::buffer(json{{"op", "hello"}, {"version", "1.0.0"}, {"nickname", "probe"}}.dump()));
    Until(*ws, "welcome");
    return ws;
  }
  // The next event that is one of these; throws on anything else that ends the wait.
  json Until(Ws& ws, const std::string& a, const std::string& b = "", const std::string& c = "") {
    for (;;) {
      if (pending_.empty()) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        json frame = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        if (frame.is_array()) {
          for (auto& ev : frame) pending_.push_back(ev);
        } else {
          pending_.push_back(frame);
        }
      }
      json ev = std::move(pending_.front());
      pending_.pop_front();
      std::string name = ev.is_object() ? ev.value("ev", std::string()) : std::string();
      if (name == a || (!b.empty() && name == b) || (!c.empty() && name == c)) return ev;
    }
  }
  static void Drop(std::unique_ptr<Ws>& ws) {
    beast::error_code ignored;
    ws->next_layer().close(ignored);
    ws.reset();
  }

  void Probe(int k, const Endpoint& home, const Endpoint& from, bool acrossNodes) {
    std::string name = fmt::format("probe-{}-{}", shared_.runTag, k);
    auto host = Connect(home);
    host->write(net::buffer(
        json{{"op", "createRoom"}, {"name", name}, {"visible", false}, {"maxPlayers", 2}}.dump()));
    if (Until(*host, "joined", "error")["ev"] != "joined") throw std::runtime_error("create refused");
    auto joiner = Connect(from);
    double start = Now();
    joiner->write(net::buffer(json{{"op", "joinRoom"}, {"name", name}}.dump()));
    json ev = Until(*joiner, "joined", "redirect", "error");
    if (ev["ev"] == "redirect") {
      Endpoint to;
      if (!ParseEndpoint(ev.value("url", std::string()), &to)) throw std::runtime_error("bad redirect");
      Drop(joiner);
      pending_.clear();
      joiner = Connect(to);
      joiner->write(net::buffer(
          json{{"op", "joinRoom"}, {"name", name}, {"claim", ev.value("claim", "")}}.dump()));
      ev = Until(*joiner, "joined", "error");
    }
    double took = Now() - start;
    pending_.clear();
    Drop(joiner);
    Drop(host);
    if (ev["ev"] != "joined") throw std::runtime_error("join refused: " + ev.dump());
    (acrossNodes ? across : direct).push_back(static_cast<float>(took));
  }

  const Shared& shared_;
  double perSecond_;
  net::io_context ioc_;
  std::deque<json> pending_;
};

// Reads the server's /metrics page; empty on failure.
std::string FetchMetrics(const tcp::endpoint& endpoint, const std::string& host) {
  try {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(5));
    stream.connect(endpoint);
    beast::http::request<beast::http::empty_body> req(beast::http::verb::get, "/metrics", 11);
    req.set(beast::http::field::host, host);
    beast::http::write(stream, req);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(stream, buffer, res);
    return res.body();
  } catch (const std::exception&) {
    // An empty page makes Metric return -1, so a server without figures does not stop the run.
    return "";
  }
}

double Metric(const std::string& page, const std::string& name) {
  // The newline and the space make the whole name match at the start of a line, so neither a
  // longer name nor a comment line is taken for it. The 2 below skips these two characters to
  // reach the value.
  auto pos = page.find("\n" + name + " ");
  if (pos == std::string::npos) return -1;
  return std::atof(page.c_str() + pos + name.size() + 2);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dorir29-loadgen: load the room service of dorir29-server"};
  std::string url = "ws://127.0.0.1:8029/rooms";
  int clients = 40;
  double rate = 5;
  double duration = 3;
  int threads = 4;
  double setupTimeout = 120;
  int maxConnecting = 256;
  bool spin = false;
  std::vector<std::string> urls;
  app.add_option("--url", urls,
                 "ws://HOST:PORT[/rooms] of the server; several for nodes of one service "
                 "(clients spread over them) [ws://127.0.0.1:8029/rooms]");
  double probes = 0;
  app.add_option("--join-probes", probes,
                 "joins per second timed during the window, in rooms of their own (with several "
                 "nodes every other one is sent on to another node)")
      ->check(CLI::Range(0.0, 1000.0));
  app.add_option("--clients", clients, "clients, in rooms of four")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  app.add_option("--calls-per-second", rate, "calls to all per client per second")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 1000.0));
  app.add_option("--duration", duration, "seconds of measured load")
      ->capture_default_str()
      ->check(CLI::Range(0.5, 3600.0));
  app.add_option("--threads", threads, "loadgen I/O threads")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  app.add_option("--setup-timeout", setupTimeout, "seconds allowed to connect and fill rooms")
      ->capture_default_str();
  app.add_option("--max-connecting", maxConnecting, "connection attempts in flight at once")
      ->capture_default_str();
  app.add_flag("--spin", spin,
               "I/O threads poll instead of sleeping: on loopback the server pays for waking "
               "its clients, which clients on other machines do not cost it");
  bool timeline = false;
  app.add_flag("--timeline", timeline,
               "also print p99 and maximum latency for each tenth of a second of the window, "
               "which tells a short stall from a steady overload");
  bool steer = false;
  app.add_flag("--steer-loopback", steer,
               "run loopback receive processing on some of this tool's CPUs and its threads on "
               "the others (root; undone at exit), so the server does not pay for its clients' "
               "network stack");
  int steerCpus = 0;
  app.add_option("--steer-cpus", steerCpus,
                 "how many of this tool's CPUs do the receive work with --steer-loopback "
                 "(default: a third)")
      ->check(CLI::Range(0, 1024));
  CLI11_PARSE(app, argc, argv);
  server::http::RaiseFileLimit();
  LoopbackSteering steering;
  if (steer) {
    std::string error, receive, rest;
    if (!steering.Apply(steerCpus, &error, &receive, &rest)) {
      fmt::print(stderr, "--steer-loopback: {}\n", error);
      return 2;
    }
    fmt::print("loopback receive work:    on CPUs {} (load threads on {})\n", receive, rest);
  }

  Shared shared;
  if (urls.empty()) urls.push_back(url);
  for (const auto& u : urls) {
    Endpoint e;
    if (!ParseEndpoint(u, &e)) {
      fmt::print(stderr, "bad address {} (only ws://IP:PORT[/path])\n", u);
      return 2;
    }
    shared.nodes.push_back(e);
  }
  shared.period = 1.0 / rate;
  shared.runTag = fmt::format("{:x}", static_cast<unsigned>(Now() * 1000) & 0xffffff);

  std::vector<std::unique_ptr<net::io_context>> iocs;
  std::vector<Shard> shards(threads);
  for (int i = 0; i < threads; ++i) iocs.push_back(std::make_unique<net::io_context>(1));
  std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
  for (auto& ioc : iocs) guards.push_back(net::make_work_guard(*ioc));
  std::vector<std::thread> pool;
  std::atomic<bool> stopSpinning{false};
  for (auto& ioc : iocs) {
    pool.emplace_back([&ioc, spin, &stopSpinning] {
      if (!spin) {
        ioc->run();
        return;
      }
      while (!stopSpinning.load(std::memory_order_relaxed) && !ioc->stopped()) ioc->poll();
    });
  }

  std::vector<std::shared_ptr<Client>> all;
  for (int i = 0; i < clients; ++i) {
    all.push_back(std::make_shared<Client>(*iocs[i % threads], shared, shards[i % threads], i));
  }
  double setupStart = Now();
  for (int i = 0; i < clients; ++i) {
    while (shared.connecting.load() >= maxConnecting && Now() - setupStart < setupTimeout) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    net::post(*iocs[i % threads], [c = all[i]] { c->Start(); });
  }
  while (shared.joined.load() + shared.failed.load() < clients && Now() - setupStart < setupTimeout) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  double setupSeconds = Now() - setupStart;

  std::mt19937 rng(42);
  std::uniform_real_distribution<double> phase(0.0, shared.period);
  shared.sending = true;
  for (int i = 0; i < clients; ++i) {
    if (!all[i]->Joined()) continue;
    double p = phase(rng);
    net::post(*iocs[i % threads], [c = all[i], p] { c->StartCalls(p); });
  }
  // One period of warm-up so that every client is sending before the window opens.
  std::this_thread::sleep_for(std::chrono::duration<double>(shared.period + 0.2));
  auto fetchAll = [&] {
    std::vector<std::string> pages;
    for (const auto& n : shared.nodes) pages.push_back(FetchMetrics(n.address, n.host));
    return pages;
  };
  std::vector<std::string> before = fetchAll();
  double windowStart = Now();
  shared.windowStart = windowStart;
  shared.measuring = true;
  JoinProber prober(shared, probes);
  std::atomic<bool> stopProbes{false};
  std::thread probeThread;
  if (probes > 0) probeThread = std::thread([&] { prober.Run(stopProbes); });
  std::this_thread::sleep_for(std::chrono::duration<double>(duration));
  stopProbes = true;
  if (probeThread.joinable()) probeThread.join();
  shared.sending = false;
  double window = Now() - windowStart;
  std::vector<std::string> after = fetchAll();
  // Let the last echoes arrive before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  shared.measuring = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  for (int i = 0; i < clients; ++i) net::post(*iocs[i % threads], [c = all[i]] { c->Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  guards.clear();
  stopSpinning = true;
  for (auto& ioc : iocs) ioc->stop();
  for (auto& t : pool) t.join();

  std::vector<float> lat;
  std::vector<float> directJoins, redirectedJoins;
  std::vector<std::vector<float>> slices;  // latencies by tenth of a second sent
  std::uint64_t delivered = 0, sent = 0, echoed = 0, errors = 0;
  std::vector<std::string> samples;
  for (auto& s : shards) {
    lat.insert(lat.end(), s.latencies.begin(), s.latencies.end());
    directJoins.insert(directJoins.end(), s.directJoins.begin(), s.directJoins.end());
    redirectedJoins.insert(redirectedJoins.end(), s.redirectedJoins.begin(), s.redirectedJoins.end());
    for (std::size_t i = 0; timeline && i < s.latencies.size(); ++i) {
      auto slice = static_cast<std::size_t>(std::max(0.0f, s.sentAt[i]) * 10);
      if (slice >= slices.size()) slices.resize(slice + 1);
      slices[slice].push_back(s.latencies[i]);
    }
    delivered += s.delivered;
    sent += s.sent;
    echoed += s.echoed;
    errors += s.errors;
    for (auto& e : s.errorSamples) {
      if (samples.size() < 5) samples.push_back(e);
    }
  }
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) {
    if (lat.empty()) return 0.0;
    std::size_t i = std::min(lat.size() - 1, static_cast<std::size_t>(p * (lat.size() - 1)));
    return lat[i] * 1000.0;
  };
  std::uint64_t lost = sent > echoed ? sent - echoed : 0;
  errors += static_cast<std::uint64_t>(prober.errors);
  for (auto& e : prober.errorSamples) {
    if (samples.size() < 5) samples.push_back(e);
  }
  // Summed over the nodes; -1 when a node did not answer.
  auto total = [&](const std::vector<std::string>& pages, const char* name) {
    double sum = 0;
    for (const auto& page : pages) {
      double v = Metric(page, name);
      if (v < 0) return -1.0;
      sum += v;
    }
    return sum;
  };
  double relayedBefore = total(before, "dorir29_rooms_calls_relayed_total");
  double relayedAfter = total(after, "dorir29_rooms_calls_relayed_total");
  double rss = total(after, "dorir29_process_resident_bytes");
  int rooms = static_cast<int>(total(after, "dorir29_rooms_rooms"));
  // p50, p99 and max in milliseconds, and the count.
  auto spread = [](std::vector<float> v) {
    if (v.empty()) return std::string("none");
    std::sort(v.begin(), v.end());
    auto at = [&](double p) { return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1)))] * 1000.0; };
    return fmt::format("p50 {:.3f}  p99 {:.3f}  max {:.3f}  ({})", at(0.5), at(0.99),
                       v.back() * 1000.0, v.size());
  };

  fmt::print("clients connected:        {} of {} ({} in rooms, setup {:.1f} s)\n",
             shared.connected.load(), clients, shared.joined.load(), setupSeconds);
  fmt::print("rooms:                    {}\n", rooms);
  fmt::print("calls relayed per second: {:.0f} (server), {:.0f} sent by clients\n",
             relayedBefore >= 0 && relayedAfter >= 0 ? (relayedAfter - relayedBefore) / window : -1,
             sent / window);
  fmt::print("messages delivered/s:     {:.0f}\n", delivered / window);
  fmt::print("echo latency ms:          p50 {:.3f}  p99 {:.3f}  max {:.3f}  ({} samples)\n",
             pct(0.50), pct(0.99), lat.empty() ? 0.0 : lat.back() * 1000.0, lat.size());
  fmt::print("errors:                   {} (lost echoes {})\n", errors + lost, lost);
  for (const auto& s : samples) fmt::print("  e.g. {}\n", s);
  fmt::print("server memory:            {:.1f} MiB\n", rss >= 0 ? rss / (1024.0 * 1024.0) : -1.0);
  if (shared.nodes.size() > 1) {
    std::string perNode;
    for (const auto& page : after) {
      perNode += fmt::format("{}{:.0f}", perNode.empty() ? "" : ", ",
                             Metric(page, "dorir29_rooms_rooms"));
    }
    fmt::print("rooms by node:            {}\n", perNode);
    fmt::print("setup joins ms:           at the room's node {}\n", spread(directJoins));
    fmt::print("                          sent on {}\n", spread(redirectedJoins));
  }
  if (probes > 0) {
    fmt::print("joins under load ms:      at the room's node {}\n", spread(prober.direct));
    fmt::print("                          sent on {}\n", spread(prober.across));
  }
  if (timeline) {
    // One line per slice whose worst echo took over a millisecond, so a quiet run prints little.
    fmt::print("timeline (sent at s, calls, p99 ms, max ms; slices with max over 1 ms):\n");
    for (std::size_t i = 0; i < slices.size(); ++i) {
      auto& v = slices[i];
      if (v.empty()) continue;
      std::sort(v.begin(), v.end());
      if (v.back() < 0.001f) continue;
      fmt::print("  {:6.1f} {:7} {:9.3f} {:9.3f}\n", windowStart + i / 10.0, v.size(),
                 v[static_cast<std::size_t>(0.99 * (v.size() - 1))] * 1000.0, v.back() * 1000.0);
    }
  }
  bool ok = shared.joined.load() == clients && errors + lost == 0 && !lat.empty();
  return ok ? 0 : 1;
}
