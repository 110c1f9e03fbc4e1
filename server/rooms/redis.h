// A small blocking client of Redis over hiredis: one connection, used by one thread at a time.
// Commands given together are pipelined (written at once, their answers read in order), and a
// subscribed connection reads the messages pushed to it. The room directory runs these on
// threads of its own, so nothing here ever blocks a room or an I/O thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct redisContext;

namespace server::rooms {

struct RedisAddress {
  std::string host;
  int port = 6379;
  std::string user;      // an ACL user; empty: the default user
  std::string password;  // empty: no AUTH
  int database = 0;
  // host:port/db for logs; never the password.
  std::string Describe() const;
};

// redis://[[user]:password@]host[:port][/db]; user and password may be percent-encoded.
// False with the reason, which never repeats the password.
bool ParseRedisUrl(std::string_view url, RedisAddress* out, std::string* error);

struct RedisReply {
  enum class Type { kNil, kInteger, kString, kStatus, kError, kArray };
  Type type = Type::kNil;
  long long integer = 0;
  std::string text;  // string, status or error
  std::vector<RedisReply> elements;

  bool IsError() const { return type == Type::kError; }
  // The i-th element as text ("" when missing or not text).
  const std::string& At(std::size_t i) const;
};

using RedisCommand = std::vector<std::string>;

class RedisConnection {
 public:
  RedisConnection() = default;
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Connects, authenticates and selects the database. timeoutSeconds bounds the connect and
  // every later read and write.
  bool Connect(const RedisAddress& address, double timeoutSeconds, std::string* error);
  bool Connected() const { return ctx_ != nullptr; }
  void Close();

  // Writes the commands at once and reads their answers in order. An error answer is an
  // answer; false only when the connection failed (it is closed then).
  bool Run(const std::vector<RedisCommand>& commands, std::vector<RedisReply>* replies,
           std::string* error);
  bool Run(const RedisCommand& command, RedisReply* reply, std::string* error);

  // On a subscribed connection: waits up to timeoutSeconds for the next pushed message.
  // True with *got false when none came; false when the connection failed.
  bool ReadPush(double timeoutSeconds, RedisReply* reply, bool* got, std::string* error);

 private:
  bool Fail(std::string* error, std::string_view what);
  redisContext* ctx_ = nullptr;
};

}  // namespace server::rooms
