// dorir29-dbload: loads the sign-in service and the tree database of a running dorir29-server
// on loopback and reports throughput and latency. Every phase is bounded in count and time.
//   1. signs up --users accounts and signs each in once (bounded by argon2id by design);
//   2. --clients connections write whole 2 KB user records, each as its own user;
//   3. the same connections read them back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// One keep-alive HTTP/1.1 connection.
class Connection {
 public:
  // Nothing is opened here. The first Request connects, and after a failure the next Request
  // connects again.
  explicit Connection(int port) : port_(port) {}
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  // Returns the status, or -1 on a connection failure; body in *body.
  int Request(const std::string& method, const std::string& path, const std::string& token,
              const std::string& payload, std::string* body) {
    if (fd_ < 0 && !Connect()) return -1;
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
    // A request other than GET carries Content-Length even when it is 0, so the server knows where
    // the request ends.
    if (!payload.empty() || method != "GET") {
      req += "Content-Type: application/json\r\nContent-Length: " +
             std::to_string(payload.size()) + "\r\n";
    }
    req += "\r\n" + payload;
    if (!SendAll(req)) return Fail();
    // Headers, then a Content-Length body.
    std::size_t headerEnd;
    // One recv may bring part of the headers or run on into the body, so bytes gather in buffer_
    // until the blank line is there.
    while ((headerEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return Fail();
    }
    // The status number follows nine characters: "HTTP/1.1 200 OK" gives 200.
    int status = std::atoi(buffer_.c_str() + 9);
    std::size_t length = 0;
    std::string headers = buffer_.substr(0, headerEnd);
    // Header names are case-insensitive, so a lower-case copy is searched; the body in buffer_
    // stays as it came.
    for (auto& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t cl = headers.find("content-length:");
    // 15 is the length of "content-length:", and strtoul skips the space after it. Without the
    // header, length stays 0 and the body is taken as empty.
    if (cl != std::string::npos) length = std::strtoul(headers.c_str() + cl + 15, nullptr, 10);
    // The 4 is the blank line: headers ending at 120 with a length of 300 need 424 bytes in the
    // buffer.
    while (buffer_.size() < headerEnd + 4 + length) {
      if (!Fill()) return Fail();
    }
    *body = buffer_.substr(headerEnd + 4, length);
    // Just this response is removed. What is left in buffer_ would be read as the start of the
    // next one, so the count must be exact.
    buffer_.erase(0, headerEnd + 4 + length);
    return status;
  }

 private:
  bool Connect() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    int one = 1;
    // Without this, a small request could be held back while earlier data waits for its
    // acknowledgement, and that delay would show up as server latency.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A recv that gets nothing for 10 seconds fails, so a silent server cannot hang a client
    // thread and the join in Phase.
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    // Bytes left from a broken connection would be taken for the answer to the first request on
    // the new one.
    buffer_.clear();
    return true;
  }
  // Drops the socket, since a half-sent request or half-read response leaves the stream out of
  // step. The -1 is passed on as Request's result.
  int Fail() {
    close(fd_);
    fd_ = -1;
    return -1;
  }
  bool SendAll(const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
      // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return; otherwise SIGPIPE would end the process.
      ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Fill() {
    char chunk[16384];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    // 0 means the server closed the connection; a negative value is an error or the receive
    // timeout.
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  int port_;
  int fd_ = -1;
  std::string buffer_;
};

// main makes the email; uid and token come from the sign-up response and stay empty if that fails.
struct User {
  std::string email, uid, token;
};

// A user record of about 2 KB, in the form the game writes it.
std::string Record(const User& u, int round) {
  // A braced list made of pairs that start with a string becomes a JSON object, while a list of
  // plain numbers becomes an array. Round 7 gives UserExp 107, Coins 5007 and GamesWon 3.
  json r = {{"UserID", u.uid},
            {"Email", u.email},
            {"UserName", "Player"},
            {"UserFrame", 0},
            {"UserDP", 3},
            {"UserExp", 100 + round},
            {"Coins", 5000 + round},
            {"GamesPlayed", round},
            {"GamesWon", round / 2},
            {"LastDailyBonus", 86000},
            {"CreatedAt", "1766455000000"},
            {"LastLoginAt", "1766455123456"},
            {"MyReferralCode", "ABCD12EF"},
            {"ReferredMe", 0},
            {"LastFiveGame", {1, 0, 1, -1, -1}},
            {"List_UsedRefCodes", {"QWER1234"}},
            {"isVerified", false},
            {"isBlocked", false},
            {"Country", ""}};
  json tx = json::array();
  json games = json::array();
  for (int i = 0; i < 14; ++i) {
    tx.push_back({{"id", "-Nabcdefghijklmn" + std::to_string(1000 + i)},
                  {"Date", "12/23/2026"},
                  {"Amount", 1000},
                  {"Type", "Deposit"},
                  {"Method", "Daily Bonus"}});
    games.push_back("-Nopqrstuvwxyzab" + std::to_string(1000 + i));
  }
  r["myTransactions"] = tx;
  r["myGameIds"] = games;
  return r.dump();
}

// Results of one phase. Only successful calls have a time in micros; failed ones are just counted
// in errors.
struct Stats {
  std::mutex mutex;
  std::vector<double> micros;
  std::atomic<long> errors{0};
};

// Sorts the times in place without the lock, so it must run after Phase has joined its threads.
void Report(const char* name, Stats& s, double seconds) {
  std::sort(s.micros.begin(), s.micros.end());
  // Picks the sample at p times the count, in milliseconds: of 200 samples, 0.99 picks index 198.
  // The min keeps the index inside the vector.
  auto pct = [&](double p) {
    if (s.micros.empty()) return 0.0;
    return s.micros[std::min(s.micros.size() - 1, static_cast<std::size_t>(p * s.micros.size()))] /
           1000.0;
  };
  std::printf("%-8s %8zu ok %5ld errors %9.0f /s   p50 %7.2f ms   p99 %7.2f ms   max %7.2f ms\n",
              name, s.micros.size(), s.errors.load(), s.micros.size() / seconds, pct(0.50),
              pct(0.99), s.micros.empty() ? 0.0 : s.micros.back() / 1000.0);
  std::fflush(stdout);
}

// Runs fn(connection, client index, i) on `clients` threads until `count` calls in all or
// `seconds` have passed.
template <typename Fn>
double Phase(int port, int clients, long count, double seconds, Stats& stats, Fn fn) {
  // Shared by the threads, so an index from 0 to count - 1 goes to one call only, and fast clients
  // take more of them.
  std::atomic<long> next{0};
  auto start = Clock::now();
  auto deadline = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Connection conn(port);
      std::vector<double> local;
      // The time limit is looked at between calls, so a call already under way may end after the
      // deadline.
      while (Clock::now() < deadline) {
        long i = next++;
        if (i >= count) break;
        auto t0 = Clock::now();
        bool ok = fn(conn, c, i);
        double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        if (ok) {
          local.push_back(us);
        } else {
          ++stats.errors;
        }
      }
      // Times are merged once per thread, after its last call, so waiting for the lock is not part
      // of a measured time.
      std::lock_guard<std::mutex> lock(stats.mutex);
      stats.micros.insert(stats.micros.end(), local.begin(), local.end());
    });
  }
  for (auto& t : threads) t.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"dorir29-dbload: load a dorir29-server's sign-in and tree database on loopback"};
  int port = 8029;
  int users = 64;
  int clients = 64;
  long writes = 200000;
  long reads = 400000;
  double seconds = 10;
  std::string password = "load-test-password";
  app.add_option("--port", port, "port of the server on 127.0.0.1")->capture_default_str();
  app.add_option("--users", users, "accounts to make")->capture_default_str()->check(CLI::Range(1, 10000));
  app.add_option("--clients", clients, "concurrent connections")
      ->capture_default_str()
      ->check(CLI::Range(1, 1024));
  app.add_option("--writes", writes, "most record writes")->capture_default_str();
  app.add_option("--reads", reads, "most record reads")->capture_default_str();
  app.add_option("--seconds", seconds, "longest time of each phase")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 600.0));
  CLI11_PARSE(app, argc, argv);

  // The clock value makes the addresses differ from those of earlier runs, whose accounts may
  // still exist.
  std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  std::vector<User> all(static_cast<std::size_t>(users));
  for (int i = 0; i < users; ++i) {
    all[i].email = "load" + std::to_string(i) + "-" + run + "@example.com";
  }
  // More threads than accounts would have nothing to do: 64 clients and 10 users give 10 signers.
  int signers = std::min(clients, users);
  Stats signups;
  // Threads write to all without a lock; this works because Phase gives no index twice and the
  // vector keeps its size.
  double t = Phase(port, signers, users, seconds * 6, signups, [&](Connection& c, int, long i) {
    std::string body;
    json req = {{"email", all[i].email}, {"password", password}};
    if (c.Request("POST", "/auth/signup", "", req.dump(), &body) != 200) return false;
    json res = json::parse(body, nullptr, false);
    all[i].uid = res.value("uid", "");
    all[i].token = res.value("accessToken", "");
    return !all[i].uid.empty();
  });
  Report("signup", signups, t);
  Stats signins;
  // The token returned here is not kept; the later phases use the one from sign-up.
  t = Phase(port, signers, users, seconds * 6, signins, [&](Connection& c, int, long i) {
    std::string body;
    json req = {{"email", all[i].email}, {"password", password}};
    return c.Request("POST", "/auth/signin", "", req.dump(), &body) == 200;
  });
  Report("signin", signins, t);

  std::vector<User> ready;
  // Accounts without a token cannot make authorized requests, so they are left out of the record
  // phases.
  for (auto& u : all) {
    if (!u.token.empty()) ready.push_back(u);
  }
  if (ready.empty()) {
    std::fprintf(stderr, "no account could be made\n");
    return 1;
  }
  std::printf("record   %zu bytes, %zu users, %d clients\n", Record(ready[0], 1).size(),
              ready.size(), clients);
  Stats w;
  t = Phase(port, clients, writes, seconds, w, [&](Connection& c, int client, long i) {
    // Clients share accounts when there are fewer accounts than clients: with 10 ready, clients 3
    // and 13 write the same record.
    const User& u = ready[static_cast<std::size_t>(client) % ready.size()];
    std::string body;
    // Every write changes the record: storing the same bytes again may cost a store nothing.
    return c.Request("PUT", "/db/users/" + u.uid, u.token,
                     Record(u, static_cast<int>(i % 1000000000)), &body) == 200;
  });
  Report("write", w, t);
  Stats r;
  t = Phase(port, clients, reads, seconds, r, [&](Connection& c, int client, long) {
    // The same mapping as in the write phase, so a client reads the record it wrote; this phase
    // must come second.
    const User& u = ready[static_cast<std::size_t>(client) % ready.size()];
    std::string body;
    // A status of 200 is not enough: a short body or one without the user's id counts as an error.
    return c.Request("GET", "/db/users/" + u.uid, u.token, "", &body) == 200 &&
           body.size() > 1000 && body.find(u.uid) != std::string::npos;
  });
  Report("read", r, t);
  // Sign-up and sign-in errors are printed but do not change the exit status by themselves.
  return w.errors.load() + r.errors.load() == 0 ? 0 : 1;
}
