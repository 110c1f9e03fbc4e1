#include "server/rooms/redis.h"

#include <hiredis.h>
#include <poll.h>

#include <charconv>
#include <cmath>

namespace server::rooms {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int hi = HexDigit(in[i + 1]);
    int lo = HexDigit(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

bool ParseNumber(std::string_view s, int max, int* out) {
  if (s.empty()) return false;
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value < 0 || value > max) return false;
  *out = value;
  return true;
}

RedisReply Convert(const redisReply* r) {
  RedisReply out;
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      out.type = RedisReply::Type::kInteger;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_STRING:
      out.type = RedisReply::Type::kString;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.type = RedisReply::Type::kStatus;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.type = RedisReply::Type::kError;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::kArray;
      out.elements.reserve(r->elements);
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(Convert(r->element[i]));
      break;
    default:
      break;
  }
  return out;
}

timeval ToTimeval(double seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
  return tv;
}

}  // namespace

std::string RedisAddress::Describe() const {
  return host + ":" + std::to_string(port) + "/" + std::to_string(database);
}

bool ParseRedisUrl(std::string_view url, RedisAddress* out, std::string* error) {
  constexpr std::string_view kScheme = "redis://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    *error = "a Redis address starts with redis://";
    return false;
  }
  RedisAddress a;
  std::string_view rest = url.substr(kScheme.size());
  std::string_view path;
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    std::string_view user = userinfo;
    std::string_view password;
    if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
      user = userinfo.substr(0, colon);
      password = userinfo.substr(colon + 1);
    } else {
      // redis://secret@host: a lone secret is the password, as redis-cli reads it.
      password = userinfo;
      user = {};
    }
    if (!PercentDecode(user, &a.user) || !PercentDecode(password, &a.password)) {
      *error = "bad percent-encoding in the Redis user or password";
      return false;
    }
  }
  std::string_view host = rest;
  std::string_view port;
  bool hasPort = false;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) {
      *error = "unclosed [ in the Redis host";
      return false;
    }
    host = rest.substr(1, close - 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        *error = "unexpected text after the Redis host";
        return false;
      }
      port = after.substr(1);
      hasPort = true;
    }
  } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    hasPort = true;
  }
  if (host.empty()) {
    *error = "the Redis address has no host";
    return false;
  }
  a.host = std::string(host);
  if (hasPort) {
    if (!ParseNumber(port, 65535, &a.port) || a.port == 0) {
      *error = "the Redis port must be 1 to 65535";
      return false;
    }
  }
  if (!path.empty() && !ParseNumber(path, 1 << 20, &a.database)) {
    *error = "the Redis database must be a number";
    return false;
  }
  *out = std::move(a);
  return true;
}

const std::string& RedisReply::At(std::size_t i) const {
  static const std::string kEmpty;
  if (i >= elements.size()) return kEmpty;
  const RedisReply& e = elements[i];
  return e.type == Type::kString || e.type == Type::kStatus ? e.text : kEmpty;
}

RedisConnection::~RedisConnection() { Close(); }

void RedisConnection::Close() {
  if (ctx_) redisFree(ctx_);
  ctx_ = nullptr;
}

bool RedisConnection::Fail(std::string* error, std::string_view what) {
  if (error) {
    *error = std::string(what);
    if (ctx_ && ctx_->err) *error += std::string(": ") + ctx_->errstr;
  }
  Close();
  return false;
}

bool RedisConnection::Connect(const RedisAddress& address, double timeoutSeconds,
                              std::string* error) {
  Close();
  timeval tv = ToTimeval(timeoutSeconds);
  ctx_ = redisConnectWithTimeout(address.host.c_str(), address.port, tv);
  if (ctx_ == nullptr) {
    *error = "cannot allocate a Redis connection";
    return false;
  }
  if (ctx_->err) return Fail(error, "cannot connect");
  if (redisSetTimeout(ctx_, tv) != REDIS_OK) return Fail(error, "cannot set the timeout");
  redisEnableKeepAlive(ctx_);
  std::vector<RedisCommand> setup;
  if (!address.password.empty()) {
    if (address.user.empty()) {
      setup.push_back({"AUTH", address.password});
    } else {
      setup.push_back({"AUTH", address.user, address.password});
    }
  }
  if (address.database != 0) setup.push_back({"SELECT", std::to_string(address.database)});
  if (setup.empty()) return true;
  std::vector<RedisReply> replies;
  if (!Run(setup, &replies, error)) return false;
  for (const auto& r : replies) {
    if (r.IsError()) {
      // The server's words: they name the failure, never the password sent.
      *error = "Redis refused the login or database: " + r.text;
      Close();
      return false;
    }
  }
  return true;
}

bool RedisConnection::Run(const std::vector<RedisCommand>& commands,
                          std::vector<RedisReply>* replies, std::string* error) {
  replies->clear();
  if (!ctx_) {
    if (error) *error = "not connected";
    return false;
  }
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& command : commands) {
    argv.clear();
    lengths.clear();
    for (const auto& arg : command) {
      argv.push_back(arg.data());
      lengths.push_back(arg.size());
    }
    if (redisAppendCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(),
                               lengths.data()) != REDIS_OK) {
      return Fail(error, "cannot queue a command");
    }
  }
  replies->reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(ctx_, &raw) != REDIS_OK || raw == nullptr) {
      return Fail(error, "connection lost");
    }
    auto* reply = static_cast<redisReply*>(raw);
    replies->push_back(Convert(reply));
    freeReplyObject(reply);
  }
  return true;
}

bool RedisConnection::Run(const RedisCommand& command, RedisReply* reply, std::string* error) {
  std::vector<RedisReply> replies;
  if (!Run(std::vector<RedisCommand>{command}, &replies, error)) return false;
  *reply = std::move(replies.front());
  return true;
}

bool RedisConnection::ReadPush(double timeoutSeconds, RedisReply* reply, bool* got,
                               std::string* error) {
  *got = false;
  if (!ctx_) {
    if (error) *error = "not connected";
    return false;
  }
  void* raw = nullptr;
  // What an earlier read brought in may already hold a whole message.
  if (redisGetReplyFromReader(ctx_, &raw) != REDIS_OK) return Fail(error, "bad data from Redis");
  if (raw == nullptr) {
    pollfd p{ctx_->fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(timeoutSeconds * 1000));
    if (ready < 0) return errno == EINTR ? true : Fail(error, "poll failed");
    if (ready == 0) return true;
    if (redisBufferRead(ctx_) != REDIS_OK) return Fail(error, "connection lost");
    if (redisGetReplyFromReader(ctx_, &raw) != REDIS_OK) return Fail(error, "bad data from Redis");
    if (raw == nullptr) return true;  // part of a message so far
  }
  auto* r = static_cast<redisReply*>(raw);
  *reply = Convert(r);
  freeReplyObject(r);
  *got = true;
  return true;
}

}  // namespace server::rooms
